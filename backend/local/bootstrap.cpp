/*
 * Brings a PostgreSQL database to the state the backend services expect, then applies the
 * project's own SQL migrations. The embedded script goes first, because migrations may refer to
 * its roles, schemas and auth functions, and because it creates the table that records what has
 * been applied. Each pending file then runs in name order, in one transaction with its own record,
 * so a start after a failure resumes at the file that failed. Database errors leave as DbError,
 * while a missing folder only gives a warning.
 */
#include "backend/local/bootstrap.h"

#include "backend/local/database.h"
#include "backend/local/sql_text.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

// In the script below, create table if not exists leaves an existing table as it is, so a new
// column also needs an alter table with add column if not exists, as failed_attempts has;
// otherwise databases from earlier starts would not get it. The guard on storage.objects fires
// once per delete statement, even one that matches no row, and refuses with 42501 unless
// storage.allow_delete_query is 'true'. The removal notice is sent per row, but PostgreSQL
// delivers it at commit, so a rolled-back delete announces nothing.
Q_LOGGING_CATEGORY(lcBootstrap, "kivo.backend.bootstrap")

namespace {

// What a hosted project provides before the project's own migrations: every statement is
// idempotent because this runs at every start.
const char *const bootstrapSql = R"SQL(
do $$
declare r text;
begin
  foreach r in array array['anon', 'authenticated', 'service_role', 'supabase_auth_admin',
                           'supabase_storage_admin', 'supabase_realtime_admin', 'dashboard_user'] loop
    if not exists (select 1 from pg_roles where rolname = r) then
      execute format('create role %I nologin noinherit', r);
    end if;
  end loop;
  if not exists (select 1 from pg_roles where rolname = 'authenticator') then
    create role authenticator login noinherit;
  end if;
end $$;
alter role service_role bypassrls;
grant anon, authenticated, service_role to authenticator;

create schema if not exists extensions;
create extension if not exists pgcrypto with schema extensions;
create extension if not exists "uuid-ossp" with schema extensions;
grant usage on schema extensions to anon, authenticated, service_role;
alter database postgres set search_path to "$user", public, extensions;

grant usage on schema public to anon, authenticated, service_role;
alter default privileges in schema public grant all on tables to anon, authenticated, service_role;
alter default privileges in schema public grant all on functions to anon, authenticated, service_role;
alter default privileges in schema public grant all on sequences to anon, authenticated, service_role;

create schema if not exists auth;
grant usage on schema auth to anon, authenticated, service_role;

create table if not exists auth.users (
  instance_id uuid,
  id uuid primary key default gen_random_uuid(),
  aud varchar(255) default 'authenticated',
  role varchar(255) default 'authenticated',
  email varchar(255),
  encrypted_password varchar(255),
  email_confirmed_at timestamptz,
  invited_at timestamptz,
  confirmation_sent_at timestamptz,
  recovery_sent_at timestamptz,
  email_change varchar(255),
  email_change_sent_at timestamptz,
  last_sign_in_at timestamptz,
  raw_app_meta_data jsonb default '{"provider":"email","providers":["email"]}'::jsonb,
  raw_user_meta_data jsonb default '{}'::jsonb,
  is_super_admin boolean,
  created_at timestamptz default now(),
  updated_at timestamptz default now(),
  phone text,
  phone_confirmed_at timestamptz,
  confirmed_at timestamptz generated always as (least(email_confirmed_at, phone_confirmed_at)) stored,
  banned_until timestamptz,
  deleted_at timestamptz,
  is_sso_user boolean not null default false,
  is_anonymous boolean not null default false
);
create unique index if not exists users_email_key on auth.users (lower(email)) where is_sso_user = false;

create table if not exists auth.identities (
  id uuid primary key default gen_random_uuid(),
  provider_id text not null,
  user_id uuid not null references auth.users(id) on delete cascade,
  identity_data jsonb not null,
  provider text not null,
  last_sign_in_at timestamptz,
  created_at timestamptz default now(),
  updated_at timestamptz default now(),
  email text generated always as (lower(identity_data->>'email')) stored,
  unique (provider_id, provider)
);

create table if not exists auth.sessions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users(id) on delete cascade,
  created_at timestamptz default now(),
  updated_at timestamptz default now(),
  aal text default 'aal1',
  not_after timestamptz
);

-- Refresh tokens are kept as SHA-256 digests: the clear token exists only in the client.
create table if not exists auth.refresh_tokens (
  id bigserial primary key,
  token varchar(255) unique,
  user_id uuid references auth.users(id) on delete cascade,
  session_id uuid references auth.sessions(id) on delete cascade,
  revoked boolean not null default false,
  parent varchar(255),
  created_at timestamptz default now(),
  updated_at timestamptz default now()
);

create table if not exists auth.flow_state (
  id uuid primary key default gen_random_uuid(),
  user_id uuid references auth.users(id) on delete cascade,
  auth_code text not null,
  code_challenge_method text not null,
  code_challenge text not null,
  provider_type text not null default 'email',
  authentication_method text not null,
  created_at timestamptz default now(),
  updated_at timestamptz default now(),
  auth_code_issued_at timestamptz
);

-- Mailed one-time codes and link tokens, as digests.
create table if not exists auth.one_time_tokens (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users(id) on delete cascade,
  token_type text not null,
  token_hash text not null,
  code_hash text not null,
  relates_to text not null,
  flow_state_id uuid references auth.flow_state(id) on delete set null,
  redirect_to text,
  created_at timestamptz not null default now(),
  used_at timestamptz
);
create index if not exists one_time_tokens_hash on auth.one_time_tokens (token_hash);
alter table auth.one_time_tokens add column if not exists failed_attempts int not null default 0;

create or replace function auth.uid() returns uuid language sql stable as $$
  select coalesce(nullif(current_setting('request.jwt.claim.sub', true), ''),
                  nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub')::uuid
$$;
create or replace function auth.role() returns text language sql stable as $$
  select coalesce(nullif(current_setting('request.jwt.claim.role', true), ''),
                  nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'role')::text
$$;
create or replace function auth.email() returns text language sql stable as $$
  select coalesce(nullif(current_setting('request.jwt.claim.email', true), ''),
                  nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'email')::text
$$;
create or replace function auth.jwt() returns jsonb language sql stable as $$
  select coalesce(nullif(current_setting('request.jwt.claim', true), ''),
                  nullif(current_setting('request.jwt.claims', true), ''))::jsonb
$$;
grant execute on function auth.uid(), auth.role(), auth.email(), auth.jwt() to anon, authenticated, service_role;

create schema if not exists storage;
grant usage on schema storage to anon, authenticated, service_role;
create table if not exists storage.buckets (
  id text primary key,
  name text not null unique,
  owner uuid,
  owner_id text,
  public boolean default false,
  avif_autodetection boolean default false,
  file_size_limit bigint,
  allowed_mime_types text[],
  created_at timestamptz default now(),
  updated_at timestamptz default now()
);
create table if not exists storage.objects (
  id uuid primary key default gen_random_uuid(),
  bucket_id text references storage.buckets(id),
  name text,
  owner uuid,
  owner_id text,
  created_at timestamptz default now(),
  updated_at timestamptz default now(),
  last_accessed_at timestamptz default now(),
  metadata jsonb,
  path_tokens text[] generated always as (string_to_array(name, '/')) stored,
  version text,
  user_metadata jsonb,
  unique (bucket_id, name)
);
alter table storage.buckets enable row level security;
alter table storage.objects enable row level security;
grant all on storage.buckets, storage.objects to anon, authenticated, service_role;

create or replace function storage.foldername(name text) returns text[] language plpgsql immutable as $$
declare _parts text[];
begin
  select string_to_array(name, '/') into _parts;
  return _parts[1:array_length(_parts, 1) - 1];
end $$;
create or replace function storage.filename(name text) returns text language plpgsql immutable as $$
declare _parts text[];
begin
  select string_to_array(name, '/') into _parts;
  return _parts[array_length(_parts, 1)];
end $$;
create or replace function storage.extension(name text) returns text language plpgsql immutable as $$
declare _parts text[]; _filename text;
begin
  select string_to_array(name, '/') into _parts;
  select _parts[array_length(_parts, 1)] into _filename;
  return reverse(split_part(reverse(_filename), '.', 1));
end $$;
grant execute on function storage.foldername(text), storage.filename(text), storage.extension(text)
  to anon, authenticated, service_role;

do $$
begin
  if not exists (select 1 from pg_publication where pubname = 'supabase_realtime') then
    create publication supabase_realtime;
  end if;
end $$;

-- Storage's guard against deletes by SQL (a delete by SQL leaves the file behind), as a hosted
-- project has it; the storage service sets storage.allow_delete_query for its own deletes.
create or replace function storage.protect_delete() returns trigger language plpgsql as $$
begin
  if coalesce(current_setting('storage.allow_delete_query', true), 'false') != 'true' then
    raise exception 'Direct deletion from storage tables is not allowed. Use the Storage API instead.'
      using hint = 'This prevents accidental data loss from orphaned objects.', errcode = '42501';
  end if;
  return null;
end $$;
drop trigger if exists protect_objects_delete on storage.objects;
create trigger protect_objects_delete before delete on storage.objects
  for each statement execute function storage.protect_delete();
-- An object row that goes (the storage service, or a function of the schema that is allowed to)
-- tells the storage service, which then removes the file.
create or replace function storage.kivo_object_removed() returns trigger language plpgsql as $$
begin
  perform pg_notify('kivo_storage_removed', json_build_object('bucket', old.bucket_id, 'name', old.name)::text);
  return null;
end $$;
drop trigger if exists kivo_object_removed on storage.objects;
create trigger kivo_object_removed after delete on storage.objects
  for each row execute function storage.kivo_object_removed();

create schema if not exists kivo_local;
revoke all on schema kivo_local from public;
-- The running size of one answer (rest_service.cpp, readSql): true while the bytes counted so far
-- in this transaction stay within the cap, an error past it.
create or replace function kivo_local.answer_bytes(p_bytes bigint, p_cap bigint) returns boolean
  language plpgsql volatile as $$
declare v_total bigint := coalesce(nullif(current_setting('kivo.answer_bytes', true), '')::bigint, 0) + coalesce(p_bytes, 0);
begin
  if v_total > p_cap then
    raise exception 'The answer would be larger than % bytes', p_cap
      using errcode = '54000', hint = 'Select fewer columns or fewer rows (limit, filters).';
  end if;
  perform set_config('kivo.answer_bytes', v_total::text, true);
  return true;
end $$;
grant usage on schema kivo_local to anon, authenticated, service_role;
revoke all on function kivo_local.answer_bytes(bigint, bigint) from public;
grant execute on function kivo_local.answer_bytes(bigint, bigint) to anon, authenticated, service_role;
create table if not exists kivo_local.schema_migrations (
  version text primary key,
  applied_at timestamptz not null default now()
);
-- Which mails went out (for the send-frequency limit). Codes and links are never stored here:
-- the mailbox keeps the mails themselves in memory.
create table if not exists kivo_local.mail (
  id bigserial primary key,
  to_email text not null,
  subject text not null,
  kind text not null,
  created_at timestamptz not null default now()
);
alter table kivo_local.mail drop column if exists body_text, drop column if exists body_html,
  drop column if exists links, drop column if exists code;
create index if not exists mail_to on kivo_local.mail (lower(to_email), id desc);
create table if not exists kivo_local.settings (
  key text primary key,
  value text not null
);
)SQL";

} // namespace

namespace bootstrap {

// The script and the migrations should run under the same database role: the script's default
// privileges cover only objects that this role creates later, and tables made by another role
// would need grants of their own before anon, authenticated and service_role could use them.
// migrationsDir is taken by value because it is read after the first suspension, when a caller's
// string may be gone; db is a reference and must live until the task ends.
QCoro::Task<> prepareDatabase(Database &db, QString migrationsDir)
{
    // The script's functions read session settings that may be unset or empty, and nullif treats
    // both as null: auth.uid() is then null and answer_bytes starts from 0. With a cap of 1000,
    // calls with 600 and 500 bytes in one transaction store 600, then reach 1100 and raise 54000;
    // the total is local to the transaction. confirmed_at uses least, which skips nulls, so one
    // confirmed address is enough. For a/b/c.png, storage.foldername gives {a,b};
    // storage.extension gives the whole file name when it has no dot.
    co_await db.execScript(QString::fromUtf8(bootstrapSql));

    const QDir dir(migrationsDir);
    // A QDir made from an empty string is the current directory, which exists. Without the
    // separate test for an empty path, .sql files in the working directory would be run as
    // migrations.
    if (migrationsDir.isEmpty() || !dir.exists()) {
        // The task ends normally here, so the caller can't tell this case from success. Later
        // queries on the project's tables fail with DbError, which BackendServer::demoPublicId
        // catches for public_pets.
        qCWarning(lcBootstrap).noquote() << "no migrations folder at" << migrationsDir << "- the public schema stays empty";
        co_return;
    }
    // Has to follow the script, which creates this table. On a new database it is empty, so each
    // file counts as pending.
    const QueryResult applied = co_await db.exec(QStringLiteral("select version from kivo_local.schema_migrations"));
    QSet<QString> done;
    for (const QJsonValue &row : applied.rows)
        done.insert(row.toObject().value(u"version").toString());

    // Names compare character by character, so 10_b.sql comes before 2_a.sql; numbers need leading
    // zeros, as in 002 and 010. Files in subfolders are not taken.
    const QStringList files = dir.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
    for (const QString &file : files) {
        // The key is the full file name, not the content: editing an applied file has no effect,
        // while renaming it makes it run again. A file added later under an earlier name is still
        // applied, after those already done.
        if (done.contains(file))
            continue;
        QFile f(dir.filePath(file));
        // An unreadable file ends the run instead of being skipped, since later migrations may
        // build on it. 58030 is PostgreSQL's own code for an I/O error.
        if (!f.open(QIODevice::ReadOnly))
            throw DbError(QStringLiteral("58030"), QStringLiteral("cannot read migration %1").arg(file));
        const QString sql = QString::fromUtf8(f.readAll());
        qCInfo(lcBootstrap).noquote() << "applying migration" << file;
        try {
            // Migration and record commit together or not at all; apart, a crash between them
            // would make the next start run the file twice. The newline and semicolon keep a
            // trailing -- comment or an unfinished last statement from swallowing the insert. The
            // file name goes into the script text, so quoteLiteral is needed for a name with an
            // apostrophe. A migration must not commit by itself, which would end the shared
            // transaction early, nor use statements PostgreSQL refuses inside one, such as create
            // index concurrently.
            co_await db.execScript(QStringLiteral("begin;\n") + sql
                                   + QStringLiteral("\n;\ninsert into kivo_local.schema_migrations (version) values (")
                                   + sql::quoteLiteral(file) + QStringLiteral(");\ncommit;"));
        } catch (const DbError &e) {
            // Keeps the SQLSTATE, detail and hint and adds which file failed. The two-argument
            // form of arg fills both places in one pass, so a %1 inside the server's message stays
            // plain text. Throwing ends the loop: earlier files stay applied, and later ones are
            // not tried because they may depend on this one.
            throw DbError(e.sqlState, QStringLiteral("migration %1 failed: %2").arg(file, e.message), e.detail, e.hint);
        }
    }
}

} // namespace bootstrap
