-- Whether an account uses an e-mail address, for the "check-email-exists" Edge Function. Only the
-- service role may ask: through the API it would let anyone probe the user list.
create function public.email_exists(p_email text) returns boolean
    language sql
    stable
    security definer
    set search_path = ''
as $$
    select exists (select 1 from auth.users
                    where lower(email) = lower(btrim(coalesce(p_email, ''))));
$$;

revoke all on function public.email_exists(text) from public, anon, authenticated;
grant execute on function public.email_exists(text) to service_role;
