-- Pet photos live in the public bucket "pet-images" under "<owner id>/<pet id>.jpg". Anyone reads
-- them by public address; a signed-in user writes, overwrites and removes only inside the folder
-- named after their own user id.

insert into storage.buckets (id, name, public)
values ('pet-images', 'pet-images', true)
on conflict (id) do update set public = true;

create policy pet_images_owner_select on storage.objects
    for select to authenticated
    using (bucket_id = 'pet-images' and (storage.foldername(name))[1] = auth.uid()::text);

create policy pet_images_owner_insert on storage.objects
    for insert to authenticated
    with check (bucket_id = 'pet-images' and (storage.foldername(name))[1] = auth.uid()::text);

create policy pet_images_owner_update on storage.objects
    for update to authenticated
    using (bucket_id = 'pet-images' and (storage.foldername(name))[1] = auth.uid()::text)
    with check (bucket_id = 'pet-images' and (storage.foldername(name))[1] = auth.uid()::text);

create policy pet_images_owner_delete on storage.objects
    for delete to authenticated
    using (bucket_id = 'pet-images' and (storage.foldername(name))[1] = auth.uid()::text);

-- Live feeds. Full replica identity puts every old column into update and delete changes, so a
-- subscription filtered on a non-key column (reminders of one pet, inbox of one public id) also
-- learns about deletions.

alter table public.pets replica identity full;
alter table public.reminders replica identity full;
alter table public.public_inbox_messages replica identity full;

do $$
begin
    if not exists (select 1 from pg_publication where pubname = 'supabase_realtime') then
        create publication supabase_realtime;
    end if;
end;
$$;

alter publication supabase_realtime add table public.pets, public.reminders, public.public_inbox_messages;
