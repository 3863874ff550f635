-- A quiet log of finder page loads: each time someone opens a pet's public profile, the page
-- records the moment and the browser's language, nothing else (no address, no browser details).
-- Nobody is alerted; the owner sees how often and how recently the profile was opened.

create table public.public_profile_scans (
    id         bigint generated always as identity primary key,
    public_id  text not null references public.public_pets (public_id)
                   on update cascade on delete cascade,
    scanned_at timestamptz not null default now(),
    language   text check (char_length(language) <= 35)
);
create index public_profile_scans_public_id_idx
    on public.public_profile_scans (public_id, scanned_at desc);

alter table public.public_profile_scans enable row level security;
revoke all on public.public_profile_scans from public, anon, authenticated;
grant all on public.public_profile_scans to service_role;

-- Owners read the log of their own profiles; only record_profile_scan() writes it.
grant select on public.public_profile_scans to authenticated;
create policy profile_scans_owner_select on public.public_profile_scans
    for select to authenticated
    using (exists (select 1 from public.public_pets pp
                    where pp.public_id = public_profile_scans.public_id
                      and pp.owner_uid = auth.uid()));

-- Records one load of the finder page. The language is kept only when it looks like a language
-- tag (en, fa-IR, zh-Hant-TW). One profile takes at most 5 records in any minute, like finders'
-- messages, so a crawler cannot fill the log; what goes over is dropped without an error, since
-- the finder has nothing to do about it. Gives whether the load was recorded.
create function public.record_profile_scan(p_public_id text, p_language text default null)
    returns boolean
    language plpgsql
    security definer
    set search_path = ''
as $$
declare
    v_language text := btrim(p_language);
    v_recent   integer;
begin
    if not public.public_profile_exists(p_public_id) then
        return false;
    end if;
    if v_language !~ '^[A-Za-z]{2,8}(-[A-Za-z0-9]{1,8}){0,3}$' or char_length(v_language) > 35 then
        v_language := null;
    end if;

    perform pg_advisory_xact_lock(hashtextextended('kivo.scan.' || p_public_id, 0));
    select count(*) into v_recent
      from public.public_profile_scans
     where public_id = p_public_id
       and scanned_at > now() - interval '1 minute';
    if v_recent >= 5 then
        return false;
    end if;

    insert into public.public_profile_scans (public_id, language) values (p_public_id, v_language);
    return true;
end;
$$;

revoke all on function public.record_profile_scan(text, text) from public;
grant execute on function public.record_profile_scan(text, text) to anon, authenticated, service_role;

-- How often one of the caller's profiles was opened and when last: {"count": n, "last_scanned_at":
-- time or null}. Runs as the caller, so another owner's profile counts as never opened.
create function public.profile_scan_summary(p_public_id text) returns json
    language sql
    stable
    security invoker
    set search_path = ''
as $$
    select json_build_object('count', count(*), 'last_scanned_at', max(s.scanned_at))
      from public.public_profile_scans s
     where s.public_id = p_public_id;
$$;

revoke all on function public.profile_scan_summary(text) from public, anon;
grant execute on function public.profile_scan_summary(text) to authenticated, service_role;
