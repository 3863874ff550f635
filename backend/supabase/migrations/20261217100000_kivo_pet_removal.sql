-- Nothing of a pet stays behind when it is deleted, by whatever path (the app, a REST call, the
-- owner's account going): its photo objects leave the public bucket, whose address the public
-- profile had published, and a physical tag linked to it becomes free to link again. Before the
-- row goes, so that the tag is still found by the pet it is linked to.

create function public.pet_removed() returns trigger
    language plpgsql
    security definer
    set search_path = ''
as $$
declare
    v_allow text := current_setting('storage.allow_delete_query', true);
begin
    -- The tag is released as the app releases it (free, no owner, no public id); the previous
    -- owner still sees the row (released_by) and may claim it again for another pet.
    update public.qr_tags
       set status = 'unused', owner_uid = null, pet_id = null, public_id = null,
           claimed_at = null, updated_at = now()
     where pet_id = old.pet_id
        or (old.public_id is not null and public_id = old.public_id and owner_uid = old.owner_uid);

    -- The photo under <owner>/<pet id>.<extension>, and the stored image_path, but only inside the
    -- owner's own folder: a path an owner wrote may not remove anyone else's object. Storage
    -- guards its tables against deletes by SQL; this one is meant, for this transaction only.
    perform set_config('storage.allow_delete_query', 'true', true);
    delete from storage.objects o
     where o.bucket_id = 'pet-images'
       and (storage.foldername(o.name))[1] = old.owner_uid::text
       and (o.name = old.image_path or storage.filename(o.name) like old.pet_id::text || '.%');
    perform set_config('storage.allow_delete_query', coalesce(v_allow, ''), true);
    return old;
end;
$$;

revoke all on function public.pet_removed() from public, anon, authenticated;

create trigger pet_removed
    before delete on public.pets
    for each row execute function public.pet_removed();

-- The finder page shows the photo at the stored path: only a path inside the owner's folder,
-- without "." or ".." segments, is handed out, so that no profile can point the page at another
-- address of the backend.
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
               'image_path', case when pet.image_path like pet.owner_uid::text || '/%'
                                   and pet.image_path !~ '(^|/)\.{1,2}(/|$)'
                                   and pet.image_path !~ '[\\?#%]'
                                  then pet.image_path end,
               'lost', coalesce(jsonb_typeof(pet.lost) = 'object' and pet.lost -> 'enabled' = 'true'::jsonb, false))
      from public.public_pets p
      left join public.pets pet on pet.pet_id = p.pet_id
     where p.public_id = p_public_id;
$$;
