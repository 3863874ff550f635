-- KiVo data model: pets, their public profiles, reminders, the finders' inbox, physical tags,
-- notification settings and pet locations. Access rules follow in the next migration.

-- Pets ----------------------------------------------------------------------------------------

create table public.pets (
    pet_id          uuid primary key,
    owner_uid       uuid not null references auth.users (id) on delete cascade,
    status          text not null default 'draft',
    name            text not null default 'Unknown',
    species         text,
    "birthDate"     text,
    gender          text,
    color           text,
    "distinctMarks" text,
    "isSocial"      boolean,
    "isTrained"     boolean,
    "hasCondition"  boolean,
    is_service_dog  boolean,
    temperament     jsonb,
    "serviceDog"    jsonb,
    medical         jsonb,
    vaccinations    jsonb,
    lost            jsonb,
    image_path      text,
    public_id       text unique,
    qr_type         text,
    created_at      timestamptz default now(),
    updated_at      timestamptz not null default now()
);
create index pets_owner_uid_idx on public.pets (owner_uid);

-- Public profile shown to finders -------------------------------------------------------------

create table public.public_pets (
    public_id     text primary key check (public_id ~ '^[A-Za-z0-9]{4,32}$'),
    pet_id        uuid not null unique references public.pets (pet_id) on delete cascade,
    owner_uid     uuid not null references auth.users (id) on delete cascade,
    name          text,
    species       text,
    gender        text,
    is_social     boolean not null default false,
    is_trained    boolean not null default false,
    has_condition boolean not null default false,
    medical_alert text,
    message       text,
    owner_phone   text,
    created_at    timestamptz not null default now(),
    updated_at    timestamptz not null default now()
);
create index public_pets_owner_uid_idx on public.public_pets (owner_uid);

-- Reminders -----------------------------------------------------------------------------------

create table public.reminders (
    rem_id                uuid primary key default gen_random_uuid(),
    pet_id                uuid not null references public.pets (pet_id) on delete cascade,
    title                 text not null,
    type                  text,
    notes                 text not null default '',
    due_at                timestamptz not null,
    repeat_enabled        boolean not null default false,
    repeat_every_days     integer check (repeat_every_days is null or repeat_every_days > 0),
    notify_enabled        boolean not null default true,
    notify_before_minutes integer not null default 0,
    status                text not null default 'active'
                          check (status in ('active', 'completed', 'expired')),
    created_at            timestamptz not null default now(),
    updated_at            timestamptz not null default now()
);
create index reminders_pet_id_idx on public.reminders (pet_id);
create index reminders_status_due_at_idx on public.reminders (status, due_at desc);

-- Messages and positions left by finders ------------------------------------------------------

create table public.public_inbox_messages (
    msg_id     uuid primary key default gen_random_uuid(),
    public_id  text not null references public.public_pets (public_id)
                   on update cascade on delete cascade,
    type       text not null default 'message' check (type in ('message', 'location')),
    text       text check (char_length(text) <= 2000),
    lat        double precision check (lat between -90 and 90),
    lng        double precision check (lng between -180 and 180),
    is_read    boolean not null default false,
    created_at timestamptz not null default now(),
    check (type <> 'location' or (lat is not null and lng is not null))
);
create index public_inbox_messages_public_id_idx
    on public.public_inbox_messages (public_id, created_at desc);

-- Physical tags -------------------------------------------------------------------------------
-- `tag_public_id` is the id printed on the tag and never changes; `public_id` is the link to a pet
-- while the tag is claimed (the app clears it when it releases the tag).

create table public.qr_tags (
    serial            text primary key,
    tag_public_id     text not null unique check (tag_public_id ~ '^[A-Za-z0-9]{4,32}$'),
    status            text not null default 'unused',
    owner_uid         uuid references auth.users (id) on delete set null,
    pet_id            uuid references public.pets (pet_id) on delete set null,
    public_id         text,
    claimed_at        timestamptz,
    released_by       uuid,
    created_at        timestamptz not null default now(),
    updated_at        timestamptz not null default now()
);
create index qr_tags_owner_uid_idx on public.qr_tags (owner_uid);
create index qr_tags_public_id_idx on public.qr_tags (public_id);

-- A release (owner cleared) remembers who released the tag, so that the releasing owner still
-- sees the row that the release returns.
create function public.qr_tags_remember_releaser() returns trigger
    language plpgsql
    set search_path = ''
as $$
begin
    if old.owner_uid is not null and new.owner_uid is null then
        new.released_by := old.owner_uid;
        new.pet_id := null;
    end if;
    return new;
end;
$$;
create trigger qr_tags_remember_releaser
    before update on public.qr_tags
    for each row execute function public.qr_tags_remember_releaser();

-- Notification settings (maintained by the server side; the app only reads its own row) ---------

create table public.notify_settings (
    uid              uuid primary key references auth.users (id) on delete cascade,
    "sms_Enabled"    boolean not null default false,
    sms_to_encrypted text,
    updated_at       timestamptz not null default now()
);

-- Positions recorded for a pet outside the app ------------------------------------------------

create table public.pet_locations (
    id         uuid primary key default gen_random_uuid(),
    pet_id     uuid not null references public.pets (pet_id) on delete cascade,
    lat        double precision not null check (lat between -90 and 90),
    lng        double precision not null check (lng between -180 and 180),
    created_at timestamptz not null default now()
);
create index pet_locations_pet_id_idx on public.pet_locations (pet_id);
