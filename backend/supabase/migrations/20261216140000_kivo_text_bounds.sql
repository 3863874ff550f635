-- Upper bounds for stored texts and documents that had none, so that one caller cannot fill the
-- database (or make every later read of a row expensive) with a single oversized value. The
-- bounds are generous for every use in the app and the finder page. NOT VALID: rows that exist
-- already are left alone, every new or changed row is checked (on a hosted project too).

alter table public.pets
    add constraint pets_text_bounds check (
        char_length(status) <= 40
        and char_length(name) <= 200
        and char_length(species) <= 40
        and char_length("birthDate") <= 64
        and char_length(gender) <= 40
        and char_length(color) <= 200
        and char_length("distinctMarks") <= 2000
        and char_length(image_path) <= 1024
        and char_length(public_id) <= 32
        and char_length(qr_type) <= 40
    ) not valid,
    add constraint pets_document_bounds check (
        octet_length(temperament::text) <= 16384
        and octet_length("serviceDog"::text) <= 16384
        and octet_length(medical::text) <= 16384
        and octet_length(vaccinations::text) <= 65536
        and octet_length(lost::text) <= 16384
    ) not valid;

alter table public.public_pets
    add constraint public_pets_text_bounds check (
        char_length(name) <= 200
        and char_length(species) <= 40
        and char_length(gender) <= 40
        and char_length(medical_alert) <= 2000
        and char_length(message) <= 2000
        and char_length(owner_phone) <= 40
    ) not valid;

alter table public.reminders
    add constraint reminders_text_bounds check (
        char_length(title) <= 500
        and char_length(type) <= 40
        and char_length(notes) <= 5000
    ) not valid;

alter table public.qr_tags
    add constraint qr_tags_text_bounds check (
        char_length(serial) <= 64
        and char_length(status) <= 40
        and char_length(public_id) <= 32
    ) not valid;

alter table public.notify_settings
    add constraint notify_settings_text_bounds check (
        char_length(sms_to_encrypted) <= 1024
    ) not valid;
