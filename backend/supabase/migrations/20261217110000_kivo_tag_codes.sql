-- Codes of new physical tags: random, never one after another (a known serial says nothing about
-- the next), from an alphabet without characters that read alike (no O/0, I/1, Z/2, 8/B), so that
-- a code typed from the tag is the code printed on it. Tags made before keep their codes.
-- Serials look like KV-7HQM-4XPA-C9RT (12 random characters, 28^12 ~ 2 * 10^17 codes); the printed
-- public id, which the tag's QR code carries, has 10 (28^10 ~ 3 * 10^14).

create function public.new_tag_code(p_length integer) returns text
    language plpgsql
    volatile
    set search_path = ''
as $$
declare
    v_alphabet constant text := 'ACDEFGHJKLMNPQRSTUVWXY345679';
    v_code  text := '';
    v_bytes bytea;
    v_byte  integer;
begin
    while char_length(v_code) < p_length loop
        v_bytes := extensions.gen_random_bytes(32);
        for i in 0 .. 31 loop
            v_byte := get_byte(v_bytes, i);
            -- 252 = 9 * 28: bytes above would favour the first letters.
            if v_byte < 252 and char_length(v_code) < p_length then
                v_code := v_code || substr(v_alphabet, v_byte % 28 + 1, 1);
            end if;
        end loop;
    end loop;
    return v_code;
end;
$$;

create function public.new_tag_serial() returns text
    language sql
    volatile
    set search_path = ''
as $$
    select 'KV-' || substr(c, 1, 4) || '-' || substr(c, 5, 4) || '-' || substr(c, 9, 4)
      from (select public.new_tag_code(12) as c) _;
$$;

revoke all on function public.new_tag_code(integer), public.new_tag_serial() from public, anon, authenticated;
grant execute on function public.new_tag_code(integer), public.new_tag_serial() to service_role;

alter table public.qr_tags alter column serial set default public.new_tag_serial();
alter table public.qr_tags alter column tag_public_id set default public.new_tag_code(10);

-- Makes `p_count` new free tags (for the tag maker, with the service role).
create function public.make_qr_tags(p_count integer) returns setof public.qr_tags
    language plpgsql
    volatile
    set search_path = ''
as $$
begin
    if p_count is null or p_count < 1 or p_count > 10000 then
        raise exception 'Make between 1 and 10000 tags at a time' using errcode = '22023';
    end if;
    return query
        insert into public.qr_tags (status)
        select 'unused' from generate_series(1, p_count)
        returning *;
end;
$$;

revoke all on function public.make_qr_tags(integer) from public, anon, authenticated;
grant execute on function public.make_qr_tags(integer) to service_role;
