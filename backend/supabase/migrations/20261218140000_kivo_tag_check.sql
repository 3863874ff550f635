-- Whether a tag can be linked to a pet, asked before anything is changed: the app checks the code
-- the owner typed or scanned here and keeps them on the scanner with what they typed when it
-- cannot be linked, rather than asking about replacing a code for a tag that will be refused.
-- The answer says no more than claiming would: 'available', 'not_found', 'linked_here' (this pet,
-- the caller's, already wears it), 'claimed' (by anyone else) or 'in_use' (its public id belongs
-- to another pet).

create function public.check_qr_tag(p_serial text, p_pet_id text default null) returns text
    language plpgsql
    stable
    security definer
    set search_path = ''
as $$
declare
    v_code text := btrim(coalesce(p_serial, ''));
    v_pet  uuid;
    v_tag  public.qr_tags%rowtype;
begin
    if auth.uid() is null then
        raise exception 'Sign in to check a tag' using errcode = '42501';
    end if;
    if p_pet_id is not null then
        if p_pet_id !~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' then
            raise exception 'Invalid pet id' using errcode = '22023';
        end if;
        v_pet := p_pet_id::uuid;
    end if;

    -- As claim_qr_tag finds it: the serial first, the printed public id when no serial matches.
    select * into v_tag from public.qr_tags where v_code <> '' and serial = v_code;
    if not found then
        select * into v_tag from public.qr_tags where v_code <> '' and tag_public_id = v_code;
    end if;
    if not found then
        return 'not_found';
    end if;
    if v_pet is not null and v_tag.pet_id = v_pet and v_tag.owner_uid = auth.uid() then
        return 'linked_here';
    end if;
    if v_tag.status <> 'unused' or v_tag.owner_uid is not null then
        return 'claimed';
    end if;
    if exists (select 1 from public.pets
                where public_id = v_tag.tag_public_id and (v_pet is null or pet_id <> v_pet))
       or exists (select 1 from public.public_pets
                   where public_id = v_tag.tag_public_id and (v_pet is null or pet_id <> v_pet)) then
        return 'in_use';
    end if;
    return 'available';
end;
$$;

revoke all on function public.check_qr_tag(text, text) from public;
grant execute on function public.check_qr_tag(text, text) to authenticated, service_role;
