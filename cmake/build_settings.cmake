# Deployment values, compiled into a generated header. The defaults point at the local backend
# (backend/local) so that a fresh build works out of the box; pass your hosted project's values
# at configure time, e.g. -DKIVO_BACKEND_URL=https://abcd.supabase.co -DKIVO_BACKEND_ANON_KEY=...
set(KIVO_BACKEND_URL "http://127.0.0.1:54321" CACHE STRING "Backend project address")
# The anon key signed with the local backend's development JWT secret (role "anon"); public by design.
# The local backend's default secret is "super-secret-jwt-token-with-at-least-32-characters-long".
set(KIVO_BACKEND_ANON_KEY
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJzdXBhYmFzZSIsInJlZiI6Imtpdm9sb2NhbGRldmVsb3BtZW50Iiwicm9sZSI6ImFub24iLCJpYXQiOjE3NjU4NDMyMDAsImV4cCI6MjA4MTIwMzIwMH0.NWhqICgE5Z5b9TXJSPJGr3dka8Vl762fb3Xwjo0OXEU"
    CACHE STRING "Backend project's public anon key")
set(KIVO_PUBLIC_PROFILE_BASE_URL "http://127.0.0.1:54321" CACHE STRING "Public profile web site")
set(KIVO_MAPS_BASE_URL "https://www.google.com" CACHE STRING "Web map service")
set(KIVO_ORDER_CHAT_LINK "https://t.me/kivo_tags_bot" CACHE STRING "Ordering chat")
set(KIVO_NOTIFICATION_APP_ID "app.kivo.kivo" CACHE STRING "Notification app user model id")
set(KIVO_NOTIFICATION_ACTIVATOR_GUID "6f1c2b7e-4a3d-4c8e-9b52-0d7e1a9f3c41" CACHE STRING "Notification activator GUID")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/kivo/build_settings.h @ONLY)
add_library(build_settings INTERFACE)
target_include_directories(build_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
