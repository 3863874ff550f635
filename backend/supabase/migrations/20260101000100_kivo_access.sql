-- Who may do what. Owners reach only their own rows; finders (anon or any signed-in user) read a
-- public profile by its id through get_public_profile() and leave messages or positions for an
-- existing public id. Grants name exactly the statements the app and the finder page make, so a
-- column the API must not touch stays out of reach even where a policy would allow the row.

alter table public.pets enable row level security;
alter table public.public_pets enable row level security;
alter table public.reminders enable row level security;
alter table public.public_inbox_messages enable row level security;
alter table public.qr_tags enable row level security;
alter table public.notify_settings enable row level security;
alter table public.pet_locations enable row level security;

revoke all on public.pets, public.public_pets, public.reminders, public.public_inbox_messages,
              public.qr_tags, public.notify_settings, public.pet_locations
    from public, anon, authenticated;
grant all on public.pets, public.public_pets, public.reminders, public.public_inbox_messages,
             public.qr_tags, public.notify_settings, public.pet_locations
    to service_role;

-- Helpers used by policies and finders ---------------------------------------------------------

-- Finders may not list profiles, so policies that need "does this public id exist" ask here.
create function public.public_profile_exists(p_public_id text) returns boolean
    language sql
    stable
    security definer
    set search_path = ''
as $$
    select exists (select 1 from public.public_pets where public_id = p_public_id);
$$;

-- The public part of one profile, for the finder page. Null when there is no such profile.
create function public.get_public_profile(p_public_id text) returns json
    language sql
    stable
    security definer
    set search_path = ''
as $$
    select json_build_object(
               'public_id', p.public_id,
               'name', p.name,
               'species', p.species,
               'gender', p.gender,
               'is_social', p.is_social,
               'is_trained', p.is_trained,
               'has_condition', p.has_condition,
               'medical_alert', p.medical_alert,
               'message', p.message,
               'owner_phone', p.owner_phone,
               'updated_at', p.updated_at)
      from public.public_pets p
     where p.public_id = p_public_id;
$$;

revoke all on function public.public_profile_exists(text) from public;
revoke all on function public.get_public_profile(text) from public;
grant execute on function public.public_profile_exists(text) to anon, authenticated, service_role;
grant execute on function public.get_public_profile(text) to anon, authenticated, service_role;

-- pets -------------------------------------------------------------------------------------------

grant select, insert, update, delete on public.pets to authenticated;

create policy pets_owner_all on public.pets
    for all to authenticated
    using (owner_uid = auth.uid())
    with check (owner_uid = auth.uid());

-- public_pets --------------------------------------------------------------------------------------

grant select, insert, delete on public.public_pets to authenticated;
grant update (name, species, gender, is_social, is_trained, has_condition, medical_alert,
              message, owner_phone, updated_at)
    on public.public_pets to authenticated;

create policy public_pets_owner_select on public.public_pets
    for select to authenticated
    using (owner_uid = auth.uid());

create policy public_pets_owner_insert on public.public_pets
    for insert to authenticated
    with check (owner_uid = auth.uid()
                and exists (select 1 from public.pets p
                             where p.pet_id = public_pets.pet_id and p.owner_uid = auth.uid()));

create policy public_pets_owner_update on public.public_pets
    for update to authenticated
    using (owner_uid = auth.uid())
    with check (owner_uid = auth.uid());

create policy public_pets_owner_delete on public.public_pets
    for delete to authenticated
    using (owner_uid = auth.uid());

-- reminders (through the pet) ----------------------------------------------------------------------

grant select, insert, update, delete on public.reminders to authenticated;

create policy reminders_owner_all on public.reminders
    for all to authenticated
    using (exists (select 1 from public.pets p
                    where p.pet_id = reminders.pet_id and p.owner_uid = auth.uid()))
    with check (exists (select 1 from public.pets p
                         where p.pet_id = reminders.pet_id and p.owner_uid = auth.uid()));

-- public_inbox_messages ----------------------------------------------------------------------------

grant insert (public_id, type, text, lat, lng) on public.public_inbox_messages to anon, authenticated;
grant select, delete on public.public_inbox_messages to authenticated;
grant update (is_read) on public.public_inbox_messages to authenticated;

create policy inbox_anyone_insert on public.public_inbox_messages
    for insert to anon, authenticated
    with check (public.public_profile_exists(public_id) and is_read = false);

create policy inbox_owner_select on public.public_inbox_messages
    for select to authenticated
    using (exists (select 1 from public.public_pets pp
                    where pp.public_id = public_inbox_messages.public_id
                      and pp.owner_uid = auth.uid()));

create policy inbox_owner_update on public.public_inbox_messages
    for update to authenticated
    using (exists (select 1 from public.public_pets pp
                    where pp.public_id = public_inbox_messages.public_id
                      and pp.owner_uid = auth.uid()))
    with check (exists (select 1 from public.public_pets pp
                         where pp.public_id = public_inbox_messages.public_id
                           and pp.owner_uid = auth.uid()));

create policy inbox_owner_delete on public.public_inbox_messages
    for delete to authenticated
    using (exists (select 1 from public.public_pets pp
                    where pp.public_id = public_inbox_messages.public_id
                      and pp.owner_uid = auth.uid()));

-- qr_tags: owners see and release their own tags; claiming goes through claim_qr_tag ---------------

grant select on public.qr_tags to authenticated;
grant update (status, owner_uid, claimed_at, public_id, updated_at) on public.qr_tags to authenticated;

create policy qr_tags_owner_select on public.qr_tags
    for select to authenticated
    using (owner_uid = auth.uid() or (owner_uid is null and released_by = auth.uid()));

-- The only direct change an owner makes is the release: back to a free tag with no owner.
create policy qr_tags_owner_release on public.qr_tags
    for update to authenticated
    using (owner_uid = auth.uid())
    with check (owner_uid is null and status = 'unused' and public_id is null and claimed_at is null);

-- notify_settings ----------------------------------------------------------------------------------

grant select, insert, update, delete on public.notify_settings to authenticated;

create policy notify_settings_owner_all on public.notify_settings
    for all to authenticated
    using (uid = auth.uid())
    with check (uid = auth.uid());

-- pet_locations (through the pet) --------------------------------------------------------------------

grant select, insert, delete on public.pet_locations to authenticated;

create policy pet_locations_owner_all on public.pet_locations
    for all to authenticated
    using (exists (select 1 from public.pets p
                    where p.pet_id = pet_locations.pet_id and p.owner_uid = auth.uid()))
    with check (exists (select 1 from public.pets p
                         where p.pet_id = pet_locations.pet_id and p.owner_uid = auth.uid()));

-- claim_qr_tag ------------------------------------------------------------------------------------

-- Links a free physical tag to a pet of the caller: the pet takes the tag's printed public id
-- (its public profile and inbox move along with it) and the tag records owner and pet.
create function public.claim_qr_tag(p_serial text, p_pet_id text) returns json
    language plpgsql
    security definer
    set search_path = ''
as $$
declare
    v_uid    uuid := auth.uid();
    v_serial text := btrim(coalesce(p_serial, ''));
    v_pet    public.pets%rowtype;
    v_tag    public.qr_tags%rowtype;
    v_now    timestamptz := now();
begin
    if v_uid is null then
        raise exception 'Sign in to claim a tag' using errcode = '42501';
    end if;
    if v_serial = '' then
        raise exception 'Tag serial is required' using errcode = '22023';
    end if;
    if p_pet_id is null or p_pet_id !~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' then
        raise exception 'Invalid pet id' using errcode = '22023';
    end if;

    select * into v_pet from public.pets
     where pet_id = p_pet_id::uuid and owner_uid = v_uid
       for update;
    if not found then
        raise exception 'Pet not found' using errcode = 'P0001',
              hint = 'The pet does not exist or belongs to another account.';
    end if;

    select * into v_tag from public.qr_tags where serial = v_serial for update;
    if not found then
        raise exception 'QR tag not found' using errcode = 'P0001';
    end if;
    if v_tag.status <> 'unused' or v_tag.owner_uid is not null then
        raise exception 'QR tag is already claimed' using errcode = 'P0001';
    end if;
    if exists (select 1 from public.pets where public_id = v_tag.tag_public_id and pet_id <> v_pet.pet_id)
       or exists (select 1 from public.public_pets where public_id = v_tag.tag_public_id and pet_id <> v_pet.pet_id) then
        raise exception 'The public id of this tag is already in use' using errcode = 'P0001';
    end if;

    -- A pet wears one tag: a tag it had before becomes free again.
    update public.qr_tags
       set status = 'unused', owner_uid = null, pet_id = null, public_id = null,
           claimed_at = null, updated_at = v_now
     where pet_id = v_pet.pet_id and serial <> v_serial;

    -- The existing profile takes the tag's id (its inbox follows through the foreign key); a pet
    -- without a profile gets one from its current data.
    update public.public_pets
       set public_id = v_tag.tag_public_id, updated_at = v_now
     where pet_id = v_pet.pet_id;
    if not found then
        insert into public.public_pets (public_id, pet_id, owner_uid, name, species, gender,
                                        is_social, is_trained, has_condition, medical_alert, message)
        values (v_tag.tag_public_id, v_pet.pet_id, v_uid, v_pet.name, v_pet.species, v_pet.gender,
                coalesce(v_pet."isSocial", false), coalesce(v_pet."isTrained", false),
                coalesce(v_pet."hasCondition", false),
                case when coalesce(v_pet."hasCondition", false)
                     then nullif(v_pet.medical ->> 'conditionNotes', '') end,
                'I''m lost. Please send location to my human.');
    end if;

    update public.pets
       set public_id = v_tag.tag_public_id, qr_type = 'physical_tag', updated_at = v_now
     where pet_id = v_pet.pet_id;

    update public.qr_tags
       set status = 'claimed', owner_uid = v_uid, pet_id = v_pet.pet_id,
           public_id = v_tag.tag_public_id, claimed_at = v_now, released_by = null, updated_at = v_now
     where serial = v_serial;

    return json_build_object(
        'serial', v_serial,
        'pet_id', v_pet.pet_id,
        'public_id', v_tag.tag_public_id,
        'qr_type', 'physical_tag',
        'status', 'claimed',
        'claimed_at', v_now);
end;
$$;

revoke all on function public.claim_qr_tag(text, text) from public;
grant execute on function public.claim_qr_tag(text, text) to authenticated, service_role;
