// Tells the sign-up screen whether an e-mail address already has an account.
// Request: POST {"email": "<address>"}; answer: {"status": "already_exists" | "available"}.
// Runs on the hosted Edge runtime with the service role, which alone may call email_exists().
import { createClient } from "jsr:@supabase/supabase-js@2";

const corsHeaders = {
  "Access-Control-Allow-Origin": "*",
  "Access-Control-Allow-Headers": "authorization, x-client-info, apikey, content-type",
  "Access-Control-Allow-Methods": "POST, OPTIONS",
};

function json(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), {
    status,
    headers: { ...corsHeaders, "Content-Type": "application/json" },
  });
}

const supabaseUrl = Deno.env.get("SUPABASE_URL") ?? "";
const serviceRoleKey = Deno.env.get("SUPABASE_SERVICE_ROLE_KEY") ?? "";

const admin = createClient(supabaseUrl, serviceRoleKey, {
  auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
});

Deno.serve(async (req: Request): Promise<Response> => {
  if (req.method === "OPTIONS") {
    return new Response("ok", { headers: corsHeaders });
  }
  if (req.method !== "POST") {
    return json({ error: "Method not allowed" }, 405);
  }

  let body: unknown;
  try {
    body = await req.json();
  } catch {
    return json({ error: "The request body must be JSON" }, 400);
  }

  const raw = (body as { email?: unknown } | null)?.email;
  const email = typeof raw === "string" ? raw.trim().toLowerCase() : "";
  if (email.length === 0 || email.length > 320 || !/^[^\s@]+@[^\s@]+$/.test(email)) {
    return json({ error: "A valid email is required" }, 400);
  }

  const { data, error } = await admin.rpc("email_exists", { p_email: email });
  if (error) {
    // The address stays out of the log; the reason is enough to diagnose.
    console.error("email_exists failed:", error.message);
    return json({ error: "Could not check the email address" }, 500);
  }

  return json({ status: data === true ? "already_exists" : "available" });
});
