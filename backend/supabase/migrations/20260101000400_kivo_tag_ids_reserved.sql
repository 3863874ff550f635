-- The id printed on a physical tag belongs to whoever claims that tag. Without this, any owner
-- could give a pet or a public profile the printed id of a tag nobody has claimed yet: the buyer's
-- claim would then fail and finders scanning the tag would reach someone else's profile.
-- claim_qr_tag runs as the table owner, so it still writes the id when it links the tag.

-- Whether `p_public_id` is the printed id of a tag the caller has not claimed. Runs as definer
-- because owners may not read tags that are not theirs.
create function public.is_reserved_tag_id(p_public_id text) returns boolean
    language sql
    stable
    security definer
    set search_path = ''
as $$
    select exists (select 1 from public.qr_tags t
                    where t.tag_public_id = p_public_id
                      and t.owner_uid is distinct from auth.uid());
$$;

revoke all on function public.is_reserved_tag_id(text) from public, anon;
grant execute on function public.is_reserved_tag_id(text) to authenticated, service_role;

-- Restrictive policies add the rule to every write that can set a public id, leaving the owner
-- policies as they are.
create policy pets_public_id_not_reserved_insert on public.pets
    as restrictive
    for insert to authenticated
    with check (not public.is_reserved_tag_id(public_id));

create policy pets_public_id_not_reserved_update on public.pets
    as restrictive
    for update to authenticated
    using (true)
    with check (not public.is_reserved_tag_id(public_id));

create policy public_pets_public_id_not_reserved_insert on public.public_pets
    as restrictive
    for insert to authenticated
    with check (not public.is_reserved_tag_id(public_id));

create policy public_pets_public_id_not_reserved_update on public.public_pets
    as restrictive
    for update to authenticated
    using (true)
    with check (not public.is_reserved_tag_id(public_id));
