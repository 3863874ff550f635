-- Only pictures go into the public bucket of pet photos: JPEG, PNG or WebP, at most 10 MiB. The
-- bucket is public and served from the project's own address, so a file of another type (a web
-- page, an SVG with a script) must never be stored there. The hosted Storage service checks the
-- Content-Type the client declares against this list; the local backend checks the bytes
-- themselves (and also bounds the pixel count).

update storage.buckets
   set allowed_mime_types = array['image/jpeg', 'image/png', 'image/webp'],
       file_size_limit = 10485760
 where id = 'pet-images';
