-- Memory one request may use for sorts and hashes before spilling to disk, per API role (the
-- REST API applies role settings to each request it runs as that role). The local backend sets
-- the same values per request and also caps the size of one answer.
alter role anon set work_mem = '4MB';
alter role authenticated set work_mem = '8MB';
