-- Lost mode and a public profile that follows its pet.
--
-- The public profile (public_pets) used to be a copy made once, when the pet got its public id:
-- a medical alert the owner later removed, a new name or photo never reached finders. Now the
-- database keeps the copy current itself, in the same transaction as the change of the pet row,
-- whoever makes that change (the app, a second device, a script through the API). What only the
-- profile holds stays the owner's to edit: the public message and the phone number.
--
-- The profile also carries the pet's photo and lost flag. Both are written only here (by the
-- triggers below), never through the API, so the pet and its profile cannot disagree about
-- whether the pet is lost. set_pet_lost() switches lost mode and, when asked, the public message
-- in one call.

alter table public.public_pets
    add column lost       boolean not null default false,
    add column image_path text;

-- A JSON sub-document of a pet as the app reads it: an object, or a text that decodes to one;
-- anything else counts as an empty object.
create function public.pet_document(p_doc jsonb) returns jsonb
    language plpgsql
    immutable
    set search_path = ''
as $$
declare
    v_decoded jsonb;
begin
    if jsonb_typeof(p_doc) = 'object' then
        return p_doc;
    end if;
    if jsonb_typeof(p_doc) = 'string' then
        begin
            v_decoded := (p_doc #>> '{}')::jsonb;
        exception when others then
            return '{}'::jsonb;
        end;
        if jsonb_typeof(v_decoded) = 'object' then
            return v_decoded;
        end if;
    end if;
    return '{}'::jsonb;
end;
$$;

-- Whether a pet row says the pet is lost: `lost` must be an object whose "enabled" is true (a
-- JSON text does not count, as in the app).
create function public.pet_is_lost(p_lost jsonb) returns boolean
    language sql
    immutable
    set search_path = ''
as $$
    select coalesce(jsonb_typeof(p_lost) = 'object' and p_lost -> 'enabled' = 'true'::jsonb, false);
$$;

-- What finders see of a pet, from its row, read as the app reads it: social and trained count
-- when the temperament or the top-level copy says so; the condition is the medical sub-document's
-- (the details screen writes only that, so the top-level copy may be stale); the alert is the
-- condition notes while the condition is on.
create function public.pet_public_facts(p_pet public.pets) returns public.public_pets
    language plpgsql
    stable
    set search_path = ''
as $$
declare
    v_temperament jsonb := public.pet_document(p_pet.temperament);
    v_medical     jsonb := public.pet_document(p_pet.medical);
    v_facts       public.public_pets;
begin
    v_facts.name := p_pet.name;
    v_facts.species := p_pet.species;
    v_facts.gender := p_pet.gender;
    v_facts.is_social := v_temperament -> 'isSocial' = 'true'::jsonb
                         or v_temperament -> 'social' = 'true'::jsonb
                         or coalesce(p_pet."isSocial", false);
    v_facts.is_trained := v_temperament -> 'isTrained' = 'true'::jsonb
                          or v_temperament -> 'trained' = 'true'::jsonb
                          or coalesce(p_pet."isTrained", false);
    v_facts.is_social := coalesce(v_facts.is_social, false);
    v_facts.is_trained := coalesce(v_facts.is_trained, false);
    v_facts.has_condition := coalesce(v_medical -> 'hasCondition' = 'true'::jsonb, false);
    v_facts.medical_alert := case when v_facts.has_condition
                                  then left(nullif(btrim(v_medical ->> 'conditionNotes'), ''), 2000) end;
    v_facts.image_path := nullif(btrim(p_pet.image_path), '');
    v_facts.lost := public.pet_is_lost(p_pet.lost);
    return v_facts;
end;
$$;

-- After a pet row changes: its profile takes the new facts. Only a change of something finders
-- see touches the profile, so saving other columns (public id, status, stamps) leaves it alone.
create function public.public_profile_follow_pet() returns trigger
    language plpgsql
    security definer
    set search_path = ''
as $$
declare
    v_facts public.public_pets;
begin
    if tg_op = 'UPDATE'
       and (old.name, old.species, old.gender, old."isSocial", old."isTrained", old."hasCondition",
            old.temperament, old.medical, old.image_path, old.lost)
           is not distinct from
           (new.name, new.species, new.gender, new."isSocial", new."isTrained", new."hasCondition",
            new.temperament, new.medical, new.image_path, new.lost) then
        return null;
    end if;
    v_facts := public.pet_public_facts(new);
    update public.public_pets p
       set name = v_facts.name, species = v_facts.species, gender = v_facts.gender,
           is_social = v_facts.is_social, is_trained = v_facts.is_trained,
           has_condition = v_facts.has_condition, medical_alert = v_facts.medical_alert,
           image_path = v_facts.image_path, lost = v_facts.lost, updated_at = now()
     where p.pet_id = new.pet_id
       and (p.name, p.species, p.gender, p.is_social, p.is_trained, p.has_condition, p.medical_alert,
            p.image_path, p.lost)
           is distinct from
           (v_facts.name, v_facts.species, v_facts.gender, v_facts.is_social, v_facts.is_trained,
            v_facts.has_condition, v_facts.medical_alert, v_facts.image_path, v_facts.lost);
    return null;
end;
$$;

create trigger public_profile_follow_pet
    after insert or update on public.pets
    for each row execute function public.public_profile_follow_pet();

-- A new profile starts with its pet's photo and lost flag, whatever the insert says.
create function public.public_profile_from_pet() returns trigger
    language plpgsql
    security definer
    set search_path = ''
as $$
declare
    v_pet public.pets;
begin
    select * into v_pet from public.pets where pet_id = new.pet_id;
    new.image_path := nullif(btrim(v_pet.image_path), '');
    new.lost := public.pet_is_lost(v_pet.lost);
    return new;
end;
$$;

create trigger public_profile_from_pet
    before insert on public.public_pets
    for each row execute function public.public_profile_from_pet();

revoke all on function public.pet_document(jsonb) from public, anon, authenticated;
revoke all on function public.pet_is_lost(jsonb) from public, anon, authenticated;
revoke all on function public.pet_public_facts(public.pets) from public, anon, authenticated;
revoke all on function public.public_profile_follow_pet() from public, anon, authenticated;
revoke all on function public.public_profile_from_pet() from public, anon, authenticated;

-- Profiles made before this migration catch up with their pets.
update public.public_pets p
   set name = f.name, species = f.species, gender = f.gender, is_social = f.is_social,
       is_trained = f.is_trained, has_condition = f.has_condition, medical_alert = f.medical_alert,
       image_path = f.image_path, lost = f.lost
  from public.pets pet, lateral public.pet_public_facts(pet) f
 where pet.pet_id = p.pet_id;

-- Lost mode on or off for one of the caller's pets: the pet's `lost` document (with the moment of
-- the switch) and, through the trigger above, its profile's flag, in one transaction. A message
-- that is not null also becomes the profile's public message (trimmed; an empty one is refused).
-- Runs as the caller, so the owner rules of both tables apply.
create function public.set_pet_lost(p_pet_id uuid, p_lost boolean, p_message text default null)
    returns json
    language plpgsql
    security invoker
    set search_path = ''
as $$
declare
    v_now     timestamptz := now();
    v_lost    jsonb;
    v_message text := btrim(p_message);
    v_profile public.public_pets;
begin
    if auth.uid() is null then
        raise exception 'Sign in to change lost mode' using errcode = '42501';
    end if;
    if p_lost is null then
        raise exception 'Say whether the pet is lost' using errcode = '22023';
    end if;
    if p_message is not null and v_message = '' then
        raise exception 'The public message cannot be empty' using errcode = '22023';
    end if;

    v_lost := jsonb_build_object('enabled', p_lost,
                                 'updated_at', to_char(v_now at time zone 'utc', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'));
    update public.pets
       set lost = v_lost, updated_at = v_now
     where pet_id = p_pet_id and owner_uid = auth.uid();
    if not found then
        raise exception 'Pet not found' using errcode = 'P0001',
              hint = 'The pet does not exist or belongs to another account.';
    end if;

    if v_message is not null then
        update public.public_pets
           set message = v_message, updated_at = v_now
         where pet_id = p_pet_id;
    end if;

    select * into v_profile from public.public_pets where pet_id = p_pet_id;
    return json_build_object(
        'pet_id', p_pet_id,
        'lost', v_lost,
        'public_id', v_profile.public_id,
        'message', v_profile.message,
        'profile_lost', v_profile.lost);
end;
$$;

revoke all on function public.set_pet_lost(uuid, boolean, text) from public, anon;
grant execute on function public.set_pet_lost(uuid, boolean, text) to authenticated, service_role;

-- The public part of one profile for the finder page, from the profile alone: it is kept current
-- by the triggers above. The photo is handed out only as a path inside the owner's folder,
-- without "." or ".." segments, so that no profile can point the page at another address.
create or replace function public.get_public_profile(p_public_id text) returns json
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
               'updated_at', p.updated_at,
               'image_path', case when p.image_path like p.owner_uid::text || '/%'
                                   and p.image_path !~ '(^|/)\.{1,2}(/|$)'
                                   and p.image_path !~ '[\\?#%]'
                                  then p.image_path end,
               'lost', p.lost)
      from public.public_pets p
     where p.public_id = p_public_id;
$$;
