-- Change capture for the local Realtime server (hosted projects capture changes from the WAL
-- instead). Every row change of a table in the publication "supabase_realtime" is written to
-- kivo_realtime.changes inside the changing transaction and announced with NOTIFY on commit;
-- the server drains the table, so a lost notification only delays events until the next one or
-- the next periodic drain. Applied at every start, after the migrations; safe to apply again.

create schema if not exists kivo_realtime;
revoke all on schema kivo_realtime from public;

create table if not exists kivo_realtime.changes (
    id               bigserial primary key,
    schema_name      text not null,
    table_name       text not null,
    type             text not null,
    record           jsonb,
    old_record       jsonb,
    commit_timestamp timestamptz not null default clock_timestamp()
);

create or replace function kivo_realtime.capture() returns trigger
    language plpgsql
    security definer
    set search_path = ''
as $$
declare
    v_id bigint;
begin
    insert into kivo_realtime.changes (schema_name, table_name, type, record, old_record)
    values (tg_table_schema, tg_table_name, tg_op,
            case when tg_op in ('INSERT', 'UPDATE') then to_jsonb(new) end,
            case when tg_op in ('UPDATE', 'DELETE') then to_jsonb(old) end)
    returning id into v_id;
    perform pg_notify('kivo_realtime', v_id::text);
    return null;
end;
$$;

-- Attach the capture trigger to every published table (and only to those).
do $$
declare
    t record;
begin
    for t in
        select c.oid::regclass as rel, n.nspname, c.relname,
               exists (select 1 from pg_publication_tables p
                        where p.pubname = 'supabase_realtime'
                          and p.schemaname = n.nspname and p.tablename = c.relname) as published
          from pg_trigger tg
          join pg_class c on c.oid = tg.tgrelid
          join pg_namespace n on n.oid = c.relnamespace
         where tg.tgname = 'kivo_realtime_capture'
    loop
        if not t.published then
            execute format('drop trigger kivo_realtime_capture on %s', t.rel);
        end if;
    end loop;

    for t in
        select p.schemaname, p.tablename
          from pg_publication_tables p
         where p.pubname = 'supabase_realtime'
    loop
        if not exists (select 1 from pg_trigger tg
                        where tg.tgname = 'kivo_realtime_capture'
                          and tg.tgrelid = format('%I.%I', t.schemaname, t.tablename)::regclass) then
            execute format('create trigger kivo_realtime_capture after insert or update or delete on %I.%I '
                           'for each row execute function kivo_realtime.capture()',
                           t.schemaname, t.tablename);
        end if;
    end loop;
end;
$$;
