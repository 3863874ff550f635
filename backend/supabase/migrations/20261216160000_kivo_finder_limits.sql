-- What finders may send, and how often. A finder's message or shared position is a row of
-- public_inbox_messages that the finder page inserts with the anon key. The rules below live in
-- the database, so they hold for whatever writes there, on the local backend and on a hosted
-- project alike. The finder page also gets the pet's photo and lost flag from here.

-- What finders send through the API (the anon role, or any signed-in user) is checked before it is
-- stored: texts are trimmed, a message needs words, a message or a note beside a position stays
-- short, and one pet takes at most 5 messages or positions in any minute. The flood refusal has
-- its own code, which PostgREST answers with HTTP 429, so a page can tell the finder to wait.
-- The project's own server side (service role, migrations) is not limited. Runs as the table
-- owner because finders may not read the inbox; the advisory lock makes concurrent senders to
-- one pet count one after the other. Insert only, so marking an older row as read still works.
create function public.inbox_message_from_finder() returns trigger
    language plpgsql
    security definer
    set search_path = ''
as $$
declare
    v_recent integer;
begin
    new.text := nullif(btrim(new.text), '');
    if new.type = 'message' and new.text is null then
        raise exception using errcode = '23514',
            message = 'A message needs some text.';
    end if;
    if char_length(new.text) > 1000 then
        raise exception using errcode = '23514',
            message = 'The text is too long (at most 1000 characters).';
    end if;

    perform pg_advisory_xact_lock(hashtextextended('kivo.inbox.' || new.public_id, 0));
    select count(*) into v_recent
      from public.public_inbox_messages
     where public_id = new.public_id
       and created_at > now() - interval '1 minute';
    if v_recent >= 5 then
        raise exception using errcode = 'PT429',
            message = 'Too many messages for this pet in the last minute. Please wait a minute and try again.',
            hint = 'At most 5 messages or positions per pet and minute.';
    end if;
    return new;
end;
$$;

revoke all on function public.inbox_message_from_finder() from public, anon, authenticated;

create trigger inbox_message_from_finder
    before insert on public.public_inbox_messages
    for each row
    when (current_user in ('anon', 'authenticated'))
    execute function public.inbox_message_from_finder();

-- The public part of one profile, now with the pet's photo (its Storage object path in the
-- public bucket "pet-images", or null) and whether the owner marked the pet as lost.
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
               'image_path', nullif(pet.image_path, ''),
               'lost', coalesce(jsonb_typeof(pet.lost) = 'object' and pet.lost -> 'enabled' = 'true'::jsonb, false))
      from public.public_pets p
      left join public.pets pet on pet.pet_id = p.pet_id
     where p.public_id = p_public_id;
$$;
