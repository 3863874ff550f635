// Where the finder page finds the pets: the Supabase project's address and its public anon key
// (Project Settings > API). Both are public by design; row-level security guards the data.
window.KIVO_FINDER_CONFIG = {
  backendUrl: '',
  anonKey: '',
};
