-- A tag is linked by the code read from it: the serial printed on it, or the public id in the
-- address its QR code carries (an owner who scans the code gets the address, not the serial).
-- Serials keep one form, so that the app can tell a mistyped one before it asks.

alter table public.qr_tags
    add constraint qr_tags_serial_form
    check (length(serial) between 4 and 64 and serial ~ '^[A-Za-z0-9]+(-[A-Za-z0-9]+)*$') not valid;

create or replace function public.claim_qr_tag(p_serial text, p_pet_id text) returns json
    language plpgsql
    security definer
    set search_path = ''
as $$
declare
    v_uid    uuid := auth.uid();
    v_code   text := btrim(coalesce(p_serial, ''));
    v_pet    public.pets%rowtype;
    v_tag    public.qr_tags%rowtype;
    v_now    timestamptz := now();
begin
    if v_uid is null then
        raise exception 'Sign in to claim a tag' using errcode = '42501';
    end if;
    if v_code = '' then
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

    -- The serial first; the printed public id only when no serial matches.
    select * into v_tag from public.qr_tags where serial = v_code for update;
    if not found then
        select * into v_tag from public.qr_tags where tag_public_id = v_code for update;
    end if;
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
     where pet_id = v_pet.pet_id and serial <> v_tag.serial;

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
     where serial = v_tag.serial;

    return json_build_object(
        'serial', v_tag.serial,
        'pet_id', v_pet.pet_id,
        'public_id', v_tag.tag_public_id,
        'qr_type', 'physical_tag',
        'status', 'claimed',
        'claimed_at', v_now);
end;
$$;

revoke all on function public.claim_qr_tag(text, text) from public;
grant execute on function public.claim_qr_tag(text, text) to authenticated, service_role;
