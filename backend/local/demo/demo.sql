-- Demo data for the demo account: three pets (one without a public id), reminders that are
-- overdue, due today, due tomorrow and repeating, inbox messages with a shared position, and a
-- free physical tag to try the claim with.
--
-- The account itself is created by the backend. Every ":demo_user_id" below stands for its id
-- as a quoted SQL literal (the backend replaces the text; with psql:
-- psql -v demo_user_id="'<uuid>'" -f demo.sql). Due times are relative to the seeding moment.
-- Photos: photos/<pet id>.jpg belongs at "<user id>/<pet id>.jpg" in the bucket "pet-images"
-- (the backend stores each file of photos/ under the demo user's folder). Seeding twice changes
-- nothing.

insert into public.pets (pet_id, owner_uid, status, name, species, "birthDate", gender, color,
                         "distinctMarks", "isSocial", "isTrained", "hasCondition", is_service_dog,
                         temperament, "serviceDog", medical, vaccinations, lost, image_path,
                         public_id, qr_type, created_at, updated_at)
values
    ('de000000-0000-4000-8000-000000000001', :demo_user_id::uuid, 'active', 'Luna', 'Dog',
     to_char(now() - interval '3 years 2 months', 'YYYY-MM-DD"T00:00:00.000"'), 'female',
     'Golden', 'White patch on the chest', true, true, false, false,
     '{"social": true, "trained": true, "notes": "Loves tennis balls, shy with big dogs."}',
     '{"isServiceDog": false, "type": "none"}',
     '{"hasCondition": false, "conditionNotes": ""}',
     '[]', jsonb_build_object('enabled', false, 'updated_at', to_char(now() at time zone 'utc', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')),
     :demo_user_id || '/de000000-0000-4000-8000-000000000001.jpg',
     'DmLuna', 'generated', now() - interval '40 days', now() - interval '2 days'),
    ('de000000-0000-4000-8000-000000000002', :demo_user_id::uuid, 'active', 'Milo', 'Cat',
     to_char(now() - interval '5 years', 'YYYY-MM-DD"T00:00:00.000"'), 'male',
     'Grey tabby', 'Notched left ear', false, false, true, false,
     '{"social": false, "trained": false, "notes": "Hides under the bed during storms."}',
     '{"isServiceDog": false, "type": "none"}',
     '{"hasCondition": true, "conditionNotes": "Diabetic: insulin twice a day."}',
     '[]', jsonb_build_object('enabled', true, 'updated_at', to_char(now() at time zone 'utc', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')),
     :demo_user_id || '/de000000-0000-4000-8000-000000000002.jpg',
     'DmM9wz', 'generated', now() - interval '30 days', now() - interval '1 day'),
    ('de000000-0000-4000-8000-000000000003', :demo_user_id::uuid, 'active', 'Kiwi', 'Bird',
     to_char(now() - interval '1 year', 'YYYY-MM-DD"T00:00:00.000"'), 'unknown',
     'Green and yellow', '', true, false, false, false,
     '{"notes": "Whistles the doorbell tune."}',
     '{"isServiceDog": false, "type": "none"}',
     '{"hasCondition": false, "conditionNotes": ""}',
     '[]', null,
     :demo_user_id || '/de000000-0000-4000-8000-000000000003.jpg',
     null, null, now() - interval '10 days', now() - interval '10 days')
on conflict (pet_id) do nothing;

insert into public.public_pets (public_id, pet_id, owner_uid, name, species, gender, is_social,
                                is_trained, has_condition, medical_alert, message, owner_phone)
values
    ('DmLuna', 'de000000-0000-4000-8000-000000000001', :demo_user_id::uuid, 'Luna', 'Dog', 'female',
     true, true, false, null, 'I''m lost. Please send location to my human.', '+1 555 0100'),
    ('DmM9wz', 'de000000-0000-4000-8000-000000000002', :demo_user_id::uuid, 'Milo', 'Cat', 'male',
     false, false, true, 'Diabetic: needs insulin twice a day.',
     'I''m lost. Please send location to my human.', null)
on conflict (public_id) do nothing;

-- Fixed ids keep a second seeding from adding copies.
insert into public.reminders (rem_id, pet_id, title, type, notes, due_at, repeat_enabled,
                              repeat_every_days, notify_enabled, notify_before_minutes, status,
                              created_at, updated_at)
values
    ('de000000-0000-4000-8000-0000000000a1', 'de000000-0000-4000-8000-000000000001',
     'Rabies vaccine', 'vaccine', 'Bring the vaccination card.', now() - interval '2 days',
     false, null, true, 60, 'active', now() - interval '20 days', now() - interval '20 days'),
    ('de000000-0000-4000-8000-0000000000a2', 'de000000-0000-4000-8000-000000000001',
     'Ear drops', 'medicine', 'Two drops in each ear.',
     greatest(now() + interval '5 minutes',
              least(now() + interval '3 hours', date_trunc('day', now()) + interval '23 hours 55 minutes')),
     false, null, true, 15, 'active', now() - interval '3 days', now() - interval '3 days'),
    ('de000000-0000-4000-8000-0000000000a3', 'de000000-0000-4000-8000-000000000002',
     'Vet check-up', 'vet', 'Blood sugar test.', date_trunc('day', now()) + interval '1 day 10 hours',
     false, null, true, 120, 'active', now() - interval '7 days', now() - interval '7 days'),
    ('de000000-0000-4000-8000-0000000000a4', 'de000000-0000-4000-8000-000000000002',
     'Deworming tablet', 'deworm', '', now() + interval '5 days',
     true, 90, true, 0, 'active', now() - interval '85 days', now() - interval '85 days'),
    ('de000000-0000-4000-8000-0000000000a5', 'de000000-0000-4000-8000-000000000003',
     'Beak and nail trim', 'vet', '', now() - interval '12 days',
     false, null, true, 0, 'completed', now() - interval '30 days', now() - interval '12 days')
on conflict (rem_id) do nothing;

insert into public.public_inbox_messages (msg_id, public_id, type, text, lat, lng, is_read, created_at)
values
    ('de000000-0000-4000-8000-0000000000b1', 'DmLuna', 'message',
     'Saw a golden dog with a red collar near the park gate this morning.', null, null, true,
     now() - interval '26 hours'),
    ('de000000-0000-4000-8000-0000000000b2', 'DmLuna', 'location',
     'She is with me at the cafe, safe and happy.', 35.7219, 51.3347, false,
     now() - interval '50 minutes'),
    ('de000000-0000-4000-8000-0000000000b3', 'DmLuna', 'message',
     'I can keep her until you arrive. Call me!', null, null, false, now() - interval '45 minutes')
on conflict (msg_id) do nothing;

-- Free tags: scanning or typing KV-7HQM-4XPA-C9RT on a pet claims it.
insert into public.qr_tags (serial, tag_public_id, status)
values ('KV-7HQM-4XPA-C9RT', 'W4RJ7PNXQEKA', 'unused'),
       ('KV-W3KD-9NFE-PJ6Y', 'M9TC3HAYLDUF', 'unused')
on conflict (serial) do nothing;

insert into public.notify_settings (uid, "sms_Enabled", sms_to_encrypted)
values (:demo_user_id::uuid, false, null)
on conflict (uid) do nothing;
