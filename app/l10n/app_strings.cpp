/*
 * Turns a language code and a catalogue key, or a number or name, into finished English, Persian
 * or Turkish text. An AppStrings object carries a canonical language code, which of() takes from
 * the nearest scope property up the parent chain, or else from the locale controller. languageOf()
 * reduces that code to one of three languages, with English as the fallback, for the table lookup
 * in text(), for choose() and for the sentences built around values. The table is indexed by key,
 * so its rows must follow the key list; this is checked at compile time.
 */
#include "l10n/app_strings.h"

#include "l10n/locale_controller.h"

#include <QObject>
#include <QRegularExpression>
#include <QVariant>

#include <array>

using namespace Qt::StringLiterals;

namespace {

// One catalogue row. The pointers refer to string literals, which lets the whole table be built at
// compile time and keeps the texts valid for the life of the program.
struct Entry
{
    AppStrings::Key key;
    const char *name;
    const char *en;
    const char *fa;
    const char *tr;
};

// The texts come in the order English, Persian, Turkish, like the fields of Entry. All are plain
// char pointers, so two swapped texts would still compile and show in the wrong language.
#define ROW(k, en, fa, tr) Entry{AppStrings::Key::k, #k, en, fa, tr}

// UTF-8 texts. Spaces at either end are part of a text: screens join entries with values.
constexpr std::array entries{
    ROW(petDigitalCompanion, "Your Pet's Digital Companion", "همراه دیجیتال پت شما", "Evcil Hayvanınızın Dijital Arkadaşı"),
    ROW(signUp, "Sign Up", "ثبت‌نام", "Kaydol"),
    ROW(forgetPassword, "Forgot Password", "فراموشی رمز عبور", "Şifremi Unuttum"),
    ROW(login, "Login", "ورود", "Giriş Yap"),
    ROW(rememberMe, "Remember me", "مرا به خاطر بسپار", "Beni hatırla"),
    ROW(password, "Password", "رمز عبور", "Şifre"),
    ROW(email, "Email", "ایمیل", "E-posta"),
    ROW(welcomeToKivo, "Welcome to KiVo!", "به KiVo خوش آمدید!", "KiVo'ya hoş geldiniz!"),
    ROW(invalidEmail, "Invalid email", "ایمیل نامعتبر است", "Geçersiz e-posta"),
    ROW(noUserFound, "No user found", "کاربری پیدا نشد", "Kullanıcı bulunamadı"),
    ROW(somethingWentWrong, "Something went wrong", "مشکلی پیش آمد", "Bir şeyler ters gitti"),
    ROW(passwordResetSent, "Password reset link sent. Check your email.", "لینک بازنشانی رمز عبور ارسال شد. ایمیل خود را بررسی کنید.", "Şifre sıfırlama bağlantısı gönderildi. E-postanızı kontrol edin."),
    ROW(pleaseEnterEmailFirst, "Please enter your email first", "لطفاً ابتدا ایمیل خود را وارد کنید", "Lütfen önce e-postanızı girin"),
    ROW(invalidEmailOrPassword, "Invalid email or password", "ایمیل یا رمز عبور نادرست است", "E-posta veya şifre hatalı"),
    ROW(verifyEmail, "Please verify your email first. Check inbox/spam.", "لطفاً ابتدا ایمیل خود را تأیید کنید. صندوق ورودی/هرزنامه را بررسی کنید.", "Lütfen önce e-postanızı doğrulayın. Gelen kutusunu/spam klasörünü kontrol edin."),
    ROW(loginFailed, "Login failed", "ورود ناموفق بود", "Giriş başarısız"),
    ROW(enterEmailPassword, "Please enter email & password", "لطفاً ایمیل و رمز عبور را وارد کنید", "Lütfen e-posta ve şifrenizi girin"),
    ROW(alreadyHaveAccount, "Already have an account? ", "حساب کاربری دارید؟ ", "Zaten hesabınız var mı? "),
    ROW(sendConfirmationEmail, "Please Send Confirmation Email", "ارسال ایمیل تأیید", "Onay E-postası Gönder"),
    ROW(createYourAccount, "Create your account", "حساب کاربری خود را بسازید", "Hesabınızı oluşturun"),
    ROW(signupFailed, "Signup failed", "ثبت‌نام ناموفق بود", "Kayıt başarısız"),
    ROW(confirmationEmailMessage, "Check your email and tap the link to finish creating your account.", "ایمیل خود را بررسی کنید و برای تکمیل ساخت حساب، روی لینک بزنید.", "Hesabınızı oluşturmayı tamamlamak için e-postanızı kontrol edin ve bağlantıya dokunun."),
    ROW(emailAlreadyInUse, "This email is already in use", "این ایمیل قبلاً استفاده شده است", "Bu e-posta zaten kullanımda"),
    ROW(validEmail, "Enter a valid email", "یک ایمیل معتبر وارد کنید", "Geçerli bir e-posta girin"),
    ROW(emailRequired, "Email is required", "وارد کردن ایمیل الزامی است", "E-posta gerekli"),
    ROW(confirmNewPassword, "Confirm New Password", "تکرار رمز عبور جدید", "Yeni Şifreyi Onayla"),
    ROW(newPassword, "New Password", "رمز عبور جدید", "Yeni Şifre"),
    ROW(setPassword, "Set Password", "تنظیم رمز عبور", "Şifre Belirle"),
    ROW(passwordChangedSuccessfully, "Password changed successfully", "رمز عبور با موفقیت تغییر کرد", "Şifre başarıyla değiştirildi"),
    ROW(passwordsDoNotMatch, "Passwords do not match", "رمزهای عبور یکسان نیستند", "Şifreler eşleşmiyor"),
    ROW(passwordMinLength, "Password must be at least 6 characters long", "رمز عبور باید دست‌کم ۶ نویسه باشد", "Şifre en az 6 karakter olmalıdır"),
    ROW(addFirstPetDescription, "Add your first pet to create its profile, health record, and QR tag.", "اولین حیوان خانگی خود را اضافه کنید تا پروفایل، پرونده سلامت و پلاک QR آن ساخته شود.", "Profilini, sağlık kaydını ve QR künyesini oluşturmak için ilk evcil hayvanınızı ekleyin."),
    ROW(yourPetsInOnePlace, "Your pets, in one place.", "حیوانات خانگی شما، در یک جا.", "Evcil hayvanlarınız, tek bir yerde."),
    ROW(logout, "Logout", "خروج", "Çıkış Yap"),
    ROW(notSignedIn, "Not signed in", "وارد حساب نشده‌اید", "Oturum açılmamış"),
    ROW(years, "years", "سال", "yaş"),
    ROW(age, "Age", "سن", "Yaş"),
    ROW(unnamed, "Unnamed", "بی‌نام", "İsimsiz"),
    ROW(save, "Save", "ذخیره", "Kaydet"),
    ROW(couldNotCreatePetId, "Could not create pet ID. Please try again.", "ساخت شناسه حیوان خانگی ممکن نشد. لطفاً دوباره تلاش کنید.", "Evcil hayvan kimliği oluşturulamadı. Lütfen tekrar deneyin."),
    ROW(userNotSignedIn, "User not signed in.", "کاربر وارد حساب نشده است.", "Kullanıcı oturum açmamış."),
    ROW(next, "Next", "بعدی", "İleri"),
    ROW(back, "Back", "قبلی", "Geri"),
    ROW(addPet, "Add Pet", "افزودن حیوان خانگی", "Evcil Hayvan Ekle"),
    ROW(pleaseEnterPetName, "Please enter pet name.", "لطفاً نام حیوان خانگی را وارد کنید.", "Lütfen evcil hayvanın adını girin."),
    ROW(imageSelected, "Image selected.", "تصویر انتخاب شد.", "Görsel seçildi."),
    ROW(species, "Species", "گونه", "Tür"),
    ROW(name, "Name", "نام", "Ad"),
    ROW(basicInformation, "Step 2: Basic Information", "مرحله ۲: اطلاعات پایه", "Adım 2: Temel Bilgiler"),
    ROW(distinctMarks, "Distinct marks", "نشانه‌های خاص", "Belirgin işaretler"),
    ROW(color, "Color", "رنگ", "Renk"),
    ROW(gender, "Gender", "جنسیت", "Cinsiyet"),
    ROW(unknown, "Unknown", "نامشخص", "Bilinmiyor"),
    ROW(female, "Female", "ماده", "Dişi"),
    ROW(male, "Male", "نر", "Erkek"),
    ROW(pick, "Pick", "انتخاب", "Seç"),
    ROW(notSelected, "Not selected", "انتخاب نشده", "Seçilmedi"),
    ROW(birthDate, "Birth date", "تاریخ تولد", "Doğum tarihi"),
    ROW(identity, "Step 3: Identity", "مرحله ۳: هویت", "Adım 3: Kimlik"),
    ROW(identityCard, "Identity", "هویت", "Kimlik"),
    ROW(youCanSkip, "You can skip this for now.", "فعلاً می‌توانید از این مرحله بگذرید.", "Bunu şimdilik atlayabilirsiniz."),
    ROW(tapToChooseImage, "Tap to choose image", "برای انتخاب تصویر بزنید", "Görsel seçmek için dokunun"),
    ROW(uploadPhoto, "Step 1: Upload a photo", "مرحله ۱: بارگذاری عکس", "Adım 1: Fotoğraf yükleyin"),
    ROW(conditionNotes, "Condition notes", "یادداشت‌های بیماری", "Sağlık durumu notları"),
    ROW(hasMedicalCondition, "Has medical condition", "بیماری یا مشکل پزشکی دارد", "Sağlık sorunu var"),
    ROW(serviceType, "Service type", "نوع خدمت", "Hizmet türü"),
    ROW(serviceDog, "Service dog", "سگ خدماتی", "Hizmet köpeği"),
    ROW(serviceMedical, "Service & Medical", "خدماتی و پزشکی", "Hizmet ve Sağlık"),
    ROW(other, "Other", "سایر", "Diğer"),
    ROW(blindAssist, "Blind assist", "راهنمای نابینا", "Görme engelli rehberi"),
    ROW(diabetes, "Diabetes", "دیابت", "Diyabet"),
    ROW(none, "None", "هیچ‌کدام", "Yok"),
    ROW(temperamentNotes, "Temperament notes", "یادداشت‌های خلق‌وخو", "Mizaç notları"),
    ROW(trained, "Trained", "آموزش‌دیده", "Eğitimli"),
    ROW(social, "Social", "اجتماعی", "Sosyal"),
    ROW(temperament, "Temperament", "خلق‌وخو", "Mizaç"),
    ROW(reminders, "Reminders", "یادآورها", "Hatırlatıcılar"),
    ROW(cancel, "Cancel", "لغو", "İptal"),
    ROW(defaultLostMessage, "I'm lost. Please send location to my human.", "من گم شده‌ام. لطفاً موقعیت مکانی را برای صاحبم بفرستید.", "Kayboldum. Lütfen konumu sahibime gönderin."),
    ROW(inbox, "Inbox", "صندوق پیام", "Gelen Kutusu"),
    ROW(qrAndPublic, "QR & Public", "QR و عمومی", "QR ve Herkese Açık"),
    ROW(details, "Details", "جزئیات", "Ayrıntılar"),
    ROW(petDetails, "Pet Details", "جزئیات حیوان خانگی", "Evcil Hayvan Ayrıntıları"),
    ROW(generatePublicIdFirst, "Generate a Public ID first to receive location/messages.", "برای دریافت موقعیت/پیام، ابتدا یک شناسه عمومی بسازید.", "Konum/mesaj almak için önce bir Herkese Açık Kimlik oluşturun."),
    ROW(publicMessage, "Public message", "پیام عمومی", "Herkese açık mesaj"),
    ROW(ownerPhoneOptional, "Owner Phone (optional)", "تلفن صاحب (اختیاری)", "Sahibin Telefonu (isteğe bağlı)"),
    ROW(publicQrProfile, "Public QR Profile", "پروفایل عمومی QR", "Herkese Açık QR Profili"),
    ROW(deletePet, "Delete Pet", "حذف حیوان خانگی", "Evcil Hayvanı Sil"),
    ROW(deletePetWarning, "Deleting this pet will permanently remove all associated data.", "حذف این حیوان خانگی همه داده‌های مربوط به آن را برای همیشه پاک می‌کند.", "Bu evcil hayvanı silmek, ilişkili tüm verileri kalıcı olarak kaldırır."),
    ROW(dangerZone, "Danger Zone", "منطقه خطر", "Tehlikeli Bölge"),
    ROW(hasCondition, "Has condition", "بیماری دارد", "Rahatsızlığı var"),
    ROW(medical, "Medical", "پزشکی", "Sağlık"),
    ROW(isServiceDog, "Is service dog", "سگ خدماتی است", "Hizmet köpeğidir"),
    ROW(notes, "Notes", "یادداشت‌ها", "Notlar"),
    ROW(temperaments, "Temperament", "خلق‌وخو", "Mizaç"),
    ROW(birthDateFormat, "Birth date (yyyy-MM-dd)", "تاریخ تولد (yyyy-MM-dd)", "Doğum tarihi (yyyy-MM-dd)"),
    ROW(bird, "Bird", "پرنده", "Kuş"),
    ROW(cat, "Cat", "گربه", "Kedi"),
    ROW(dog, "Dog", "سگ", "Köpek"),
    ROW(basic, "Basic", "اطلاعات پایه", "Temel"),
    ROW(deleteFailed, "Delete failed", "حذف ناموفق بود", "Silme başarısız"),
    ROW(petDeletedSuccessfully, "Pet deleted successfully", "حیوان خانگی با موفقیت حذف شد", "Evcil hayvan başarıyla silindi"),
    ROW(delete_, "Delete", "حذف", "Sil"),
    ROW(saved, "Saved", "ذخیره شد", "Kaydedildi"),
    ROW(nameRequired, "Name is required", "وارد کردن نام الزامی است", "Ad gerekli"),
    ROW(replaceGeneratedQrMessage,
        "This KiVo Physical Tag will replace your current Generated QR.\n\n"
        "By selecting Save, your Generated QR will be deactivated and this Physical KiVo Tag will become the active QR for your pet.\n\n"
        "Your pet profile and information will not be deleted.",
        "این پلاک فیزیکی KiVo جایگزین QR ساخته‌شده فعلی شما می‌شود.\n\n"
        "با انتخاب «ذخیره»، QR ساخته‌شده شما غیرفعال می‌شود و این پلاک فیزیکی KiVo، QR فعال حیوان خانگی شما خواهد بود.\n\n"
        "پروفایل و اطلاعات حیوان خانگی شما حذف نمی‌شود.",
        "Bu KiVo Fiziksel Künye, mevcut Oluşturulan QR kodunuzun yerini alacak.\n\n"
        "Kaydet'i seçtiğinizde Oluşturulan QR kodunuz devre dışı kalacak ve bu Fiziksel KiVo Künye evcil hayvanınızın etkin QR kodu olacak.\n\n"
        "Evcil hayvanınızın profili ve bilgileri silinmeyecek."),
    ROW(replaceGeneratedQr, "Replace Generated QR?", "QR ساخته‌شده جایگزین شود؟", "Oluşturulan QR değiştirilsin mi?"),
    ROW(kivoPhysicalTagActivated, "KiVo Physical Tag activated. Generated QR has been replaced.", "پلاک فیزیکی KiVo فعال شد. QR ساخته‌شده جایگزین شد.", "KiVo Fiziksel Künye etkinleştirildi. Oluşturulan QR değiştirildi."),
    ROW(scanPhysicalTag, "Scan Physical Tag", "اسکن پلاک فیزیکی", "Fiziksel Künyeyi Tara"),
    ROW(generateQrCode, "Generate QR Code", "ساخت کد QR", "QR Kod Oluştur"),
    ROW(publicIdNotAvailable, "Public ID is not available. Please save the pet first.", "شناسه عمومی در دسترس نیست. لطفاً ابتدا حیوان خانگی را ذخیره کنید.", "Herkese açık kimlik mevcut değil. Lütfen önce evcil hayvanı kaydedin."),
    ROW(add, "Add", "افزودن", "Ekle"),
    ROW(noReminders, "No reminders", "یادآوری وجود ندارد", "Hatırlatıcı yok"),
    ROW(expired, "Expired", "منقضی‌شده", "Süresi doldu"),
    ROW(completed, "Completed", "انجام‌شده", "Tamamlandı"),
    ROW(active, "Active", "فعال", "Etkin"),
    ROW(due, "Due", "موعد", "Tarih"),
    ROW(noDate, "No date", "بدون تاریخ", "Tarih yok"),
    ROW(yourPet, "your pet", "حیوان خانگی شما", "evcil hayvanınız"),
    ROW(complete, "Complete", "تکمیل", "Tamamla"),
    ROW(areYouSure, "Are you sure?", "مطمئن هستید؟", "Emin misiniz?"),
    ROW(titleRequired, "Title is required", "وارد کردن عنوان الزامی است", "Başlık gerekli"),
    ROW(notifyBeforeMinutes, "Notify before (minutes)", "یادآوری از قبل (دقیقه)", "Önceden bildir (dakika)"),
    ROW(everyNDays, "Every N days", "هر N روز", "Her N günde bir"),
    ROW(repeat, "Repeat", "تکرار", "Tekrarla"),
    ROW(dueDate, "Due date", "تاریخ موعد", "Son tarih"),
    ROW(notesOptional, "Notes (optional)", "یادداشت (اختیاری)", "Notlar (isteğe bağlı)"),
    ROW(title, "Title", "عنوان", "Başlık"),
    ROW(conditionFollowUp, "Condition follow-up", "پیگیری بیماری", "Hastalık takibi"),
    ROW(vetCheckup, "Vet / Checkup", "دامپزشک / معاینه", "Veteriner / Kontrol"),
    ROW(medicine, "Medicine", "دارو", "İlaç"),
    ROW(antiParasiteDeworm, "Anti-parasite ", "ضد انگل", "Parazit önleyici"),
    ROW(vaccine, "Vaccine", "واکسن", "Aşı"),
    ROW(addReminder, "Add reminder", "افزودن یادآور", "Hatırlatıcı ekle"),
    ROW(ok, "OK", "باشه", "Tamam"),
    ROW(kivoReminders, "KiVo Reminders", "یادآورهای KiVo", "KiVo Hatırlatıcıları"),
    ROW(petIsOneStepCloser, "🐾 Your Pet Is One Step Closer to You", "🐾  حیوان خانگی شما یک قدم به شما نزدیک‌تر است", "🐾 Dostunuz Size Bir Adım Daha Yakın"),
    ROW(noMessagesYet, "No messages yet", "هنوز پیامی دریافت نشده", "Henüz mesaj yok"),
    ROW(message, "Message", "پیام", "Mesaj"),
    ROW(location, "Location", "موقعیت مکانی", "Konum"),
    ROW(couldNotOpenMaps, "Could not open Maps", "باز کردن نقشه ممکن نشد", "Harita açılamadı"),
    ROW(invalidLocationData, "Invalid location data", "داده‌های موقعیت نامعتبر است", "Geçersiz konum verisi"),
    ROW(remove, "Remove", "برداشتن", "Kaldır"),
    ROW(noConnection, "Cannot reach KiVo right now. Check your connection and try again.", "اکنون دسترسی به KiVo ممکن نیست. اتصال خود را بررسی کنید و دوباره تلاش کنید.", "KiVo'ya şu anda ulaşılamıyor. Bağlantınızı kontrol edip yeniden deneyin."),
    ROW(passwordLinkExpired, "This link has expired. Please request a new password link.", "این پیوند منقضی شده است. لطفاً پیوند تازه‌ای برای رمز عبور درخواست کنید.", "Bu bağlantının süresi doldu. Lütfen yeni bir şifre bağlantısı isteyin."),
    ROW(passwordNotSaved, "The password could not be saved. Please try again.", "رمز عبور ذخیره نشد. لطفاً دوباره تلاش کنید.", "Şifre kaydedilemedi. Lütfen yeniden deneyin."),
    ROW(showPassword, "Show password", "نمایش رمز عبور", "Şifreyi göster"),
    ROW(hidePassword, "Hide password", "پنهان کردن رمز عبور", "Şifreyi gizle"),
    ROW(lost, "Lost", "گم‌شده", "Kayıp"),
    ROW(lostMode, "Lost mode", "حالت گم‌شده", "Kayıp modu"),
    ROW(lostModeHint, "Finders see a lost notice on the public profile", "یابنده‌ها روی پروفایل عمومی اعلان گم‌شدن را می‌بینند", "Bulanlar herkese açık profilde kayıp uyarısını görür"),
    ROW(markedLost, "Marked as lost. Finders now see the lost notice.", "به‌عنوان گم‌شده علامت خورد. یابنده‌ها اکنون اعلان گم‌شدن را می‌بینند.", "Kayıp olarak işaretlendi. Bulanlar artık kayıp uyarısını görüyor."),
    ROW(found, "Found", "پیدا شد", "Bulundu"),
    ROW(foundAction, "Found: turn lost mode off", "پیدا شد: خاموش کردن حالت گم‌شده", "Bulundu: kayıp modunu kapat"),
    ROW(markedFound, "Marked as found. The lost notice is gone.", "به‌عنوان پیداشده علامت خورد. اعلان گم‌شدن برداشته شد.", "Bulundu olarak işaretlendi. Kayıp uyarısı kaldırıldı."),
    ROW(lostModeFailed, "Lost mode could not be changed. Please try again.", "حالت گم‌شده تغییر نکرد. لطفاً دوباره تلاش کنید.", "Kayıp modu değiştirilemedi. Lütfen yeniden deneyin."),
    ROW(updatePublicMessageTitle, "Update the public message?", "پیام عمومی به‌روز شود؟", "Herkese açık mesaj güncellensin mi?"),
    ROW(updatePublicMessageText, "Finders read this message when they scan the tag.", "یابنده‌ها هنگام اسکن پلاک این پیام را می‌خوانند.", "Bulanlar künyeyi taradığında bu mesajı okur."),
    ROW(offerLostPoster, "Make a lost poster to print or share", "ساختن پوستر گم‌شده برای چاپ یا اشتراک", "Basmak ya da paylaşmak için kayıp ilanı hazırla"),
    ROW(lostMessageFailed, "Marked as lost, but the public message could not be saved. Please try again.", "به‌عنوان گم‌شده علامت خورد، اما پیام عمومی ذخیره نشد. لطفاً دوباره تلاش کنید.", "Kayıp olarak işaretlendi, ancak herkese açık mesaj kaydedilemedi. Lütfen yeniden deneyin."),
    ROW(keepMessage, "Keep message", "نگه‌داشتن پیام", "Mesajı koru"),
    ROW(updateMessage, "Update message", "به‌روزرسانی پیام", "Mesajı güncelle"),
    ROW(sharedLocation, "Shared a location", "موقعیتی را فرستاد", "Bir konum paylaştı"),
    ROW(openInMap, "Open in map", "باز کردن در نقشه", "Haritada aç"),
    ROW(copyCoordinates, "Copy coordinates", "کپی مختصات", "Koordinatları kopyala"),
    ROW(coordinatesCopied, "Coordinates copied", "مختصات کپی شد", "Koordinatlar kopyalandı"),
    ROW(deleteMessage, "Delete message", "حذف پیام", "Mesajı sil"),
    ROW(deleteMessageQuestion, "Delete this message? This cannot be undone.", "این پیام حذف شود؟ این کار قابل بازگشت نیست.", "Bu mesaj silinsin mi? Bu işlem geri alınamaz."),
    ROW(messageDeleted, "Message deleted", "پیام حذف شد", "Mesaj silindi"),
    ROW(messageNotDeleted, "The message could not be deleted. Please try again.", "پیام حذف نشد. لطفاً دوباره تلاش کنید.", "Mesaj silinemedi. Lütfen yeniden deneyin."),
    ROW(profileNotOpenedYet, "Profile not opened yet", "پروفایل هنوز باز نشده است", "Profil henüz açılmadı"),
    ROW(justNow, "just now", "همین حالا", "az önce"),
};

#undef ROW

constexpr bool rowsFollowKeys()
{
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (static_cast<std::size_t>(entries[i].key) != i)
            return false;
    }
    return true;
}
// The array takes its length from the rows written, so a row left out at the end makes it shorter.
// The order check looks only at rows that exist and would still pass; this comparison is what
// stops the build then.
static_assert(entries.size() == AppStrings::keyCount, "one row per catalogue key");
static_assert(rowsFollowKeys(), "rows in the order of KIVO_APP_STRING_KEYS");

// The languages that have texts here. A further one needs a column in Entry and ROW, a test in
// languageOf(), a parameter in choose() and both pick() functions, and a case in the switches
// below.
enum class Language { English, Persian, Turkish };

// Expects a code that is already canonical: the comparison is exact, so "fa" is Persian but
// "fa_IR" or "FA" is English. An empty or unknown code is English as well, so there is a text for
// whatever comes in.
Language languageOf(const QString &langCode)
{
    if (langCode == u"fa")
        return Language::Persian;
    if (langCode == u"tr")
        return Language::Turkish;
    return Language::English;
}

// The language part of a code or locale name ("fa_IR", "tr-TR" -> "fa", "tr"), canonical
// where Qt knows the language, so retired codes map to their current ones.
QString canonicalLangCode(const QString &code)
{
    QString language = code.trimmed();
    // The first separator ends the language part: in "tr_TR.UTF-8" it is the underscore at index
    // 2, which leaves "tr". The hyphen stands first in the brackets, so it is a plain character
    // and not a range.
    const qsizetype cut = language.indexOf(QRegularExpression(QStringLiteral("[-_.@]")));
    if (cut >= 0)
        language.truncate(cut);
    language = language.toLower();
    // Nothing is left of a blank code, nor of one that starts with a separator, such as "_IR". The
    // empty result is passed on, and languageOf() later reads it as English.
    if (language.isEmpty())
        return language;
    const QLocale::Language known = QLocale::codeToLanguage(language);
    // A three-letter code is shortened on this round trip: "tur" is recognised as Turkish and
    // comes back as "tr", the form languageOf() tests for. A code Qt does not know gives
    // AnyLanguage and is kept in lower case, so a later support check still sees what was asked
    // for.
    return known == QLocale::AnyLanguage ? language : QLocale::languageToCode(known);
}

} // namespace

// Normalises the code once, at construction, so the comparisons in the other methods can be exact.
// The language need not have texts here: "de_DE" is stored as "de" and shows English.
AppStrings::AppStrings(const QString &langCode)
    : m_langCode(canonicalLangCode(langCode))
{
}

// Needs no parsing, since the language value of a QLocale gives the code directly. The territory
// is dropped, so a Turkish locale ends as "tr" whatever its country.
AppStrings::AppStrings(const QLocale &locale)
    : m_langCode(QLocale::languageToCode(locale.language()))
{
}

// Searches from the given object upwards, itself included, and the nearest scope that sets a
// language wins. The root widget sets the property in KiVo::applyLanguage(), so objects parented
// below it follow the app. The result is a snapshot: after a language change, callers must ask
// again and set their texts anew.
AppStrings AppStrings::of(const QObject *context)
{
    for (const QObject *scope = context; scope; scope = scope->parent()) {
        const QVariant code = scope->property(scopeProperty);
        // An object without the property returns an invalid QVariant. An empty string counts as
        // unset too, so the search goes on to the parent instead of settling on English.
        if (code.isValid() && !code.toString().isEmpty())
            return AppStrings(code.toString());
    }
    // Reached for a null context and for objects with no scope above them, for instance a dialog
    // created without a parent.
    return AppStrings(localeController().locale());
}

// Follows the language of the text, not the code: a right-to-left language without texts here,
// such as "ar", shows English and is therefore laid out left to right.
Qt::LayoutDirection AppStrings::direction() const
{
    return languageOf(m_langCode) == Language::Persian ? Qt::RightToLeft : Qt::LeftToRight;
}

// Fetches the row by position, which works because a key's value equals its row number. The key
// must be a real catalogue key; there is no range test at run time.
QString AppStrings::text(Key key) const
{
    const Entry &entry = entries[static_cast<std::size_t>(key)];
    // There is no default label, so a compiler that warns about unhandled enum values points here
    // when a Language is added. English leaves the switch and is returned below it.
    switch (languageOf(m_langCode)) {
    case Language::Persian:
        // The literals hold UTF-8; read as Latin-1, each Persian letter would turn into two wrong
        // characters.
        return QString::fromUtf8(entry.fa);
    case Language::Turkish:
        return QString::fromUtf8(entry.tr);
    case Language::English:
        break;
    }
    return QString::fromUtf8(entry.en);
}

QString AppStrings::keyName(Key key)
{
    return QString::fromLatin1(entries[static_cast<std::size_t>(key)].name);
}

// Picks among texts supplied by the caller, for wording that has no catalogue row. The order is
// Persian, English, Turkish, unlike the English-first table, and since all are QString a mix-up
// still compiles. The code is not normalised here: "tr-TR" would get English, so pass a canonical
// one.
QString AppStrings::pick(const QString &langCode, const QString &fa, const QString &en, const QString &tr)
{
    switch (languageOf(langCode)) {
    case Language::Persian:
        return fa;
    case Language::Turkish:
        return tr;
    case Language::English:
        break;
    }
    return en;
}

// Walks up the parents on each call. A caller that needs several texts can keep one AppStrings
// from of() and use choose() on it.
QString AppStrings::pick(const QObject *context, const QString &fa, const QString &en, const QString &tr)
{
    return of(context).choose(fa, en, tr);
}

QString AppStrings::choose(const QString &fa, const QString &en, const QString &tr) const
{
    return pick(m_langCode, fa, en, tr);
}

// Only the prefix is translated, and its trailing space separates it from the message. The message
// is appended as given, so the caller supplies it in the right language.
QString AppStrings::error(const QString &message) const
{
    return choose(QStringLiteral("خطا: "), QStringLiteral("Error: "), QStringLiteral("Hata: ")) + message;
}

// Translates four English species words and passes any other value through, so an unlisted species
// shows as written. The match is exact: "Dog" is translated, "dog" comes back unchanged.
QString AppStrings::speciesName(const QString &value) const
{
    if (value == u"Dog")
        return dog();
    if (value == u"Cat")
        return cat();
    if (value == u"Bird")
        return bird();
    if (value == u"Other")
        return other();
    return value;
}

namespace {

// One of a text's plural forms with %n replaced by the number: English tells one from many;
// Persian and Turkish write every count with the same form.
QString numerus(const AppStrings &strings, int n, const QString &enOne, const QString &enMany, const QString &fa,
                const QString &tr)
{
    // The singular is used for exactly 1, so in English 0 takes the plural ("0 years"), as does a
    // negative number.
    QString text = strings.choose(fa, n == 1 ? enOne : enMany, tr);
    // The number goes in after the form is chosen, so each form can place %n where its grammar
    // wants it: at the front in "%n günde bir", in the middle in "every %n days".
    return text.replace(u"%n"_s, strings.number(n));
}

} // namespace

// Writes the number in the manner of the text's language but without thousands separators, so 1500
// does not become "1,500" in English.
QString AppStrings::number(int n) const
{
    // this-> is needed because the new variable already hides the method of the same name in its
    // own initialiser. The option is set on this local object, so the methods that call locale()
    // directly keep their separators.
    QLocale locale = this->locale();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(n);
}

QString AppStrings::ageYears(int years) const
{
    return numerus(*this, years, u"%n year"_s, u"%n years"_s, u"%n سال"_s, u"%n yaş"_s);
}

// An interval of 1 reads "every 1 day" in English; there is no separate wording for daily.
QString AppStrings::everyDays(int days) const
{
    return numerus(*this, days, u"every %n day"_s, u"every %n days"_s, u"هر %n روز"_s, u"%n günde bir"_s);
}

// Built by joining, not QString::arg(), so a title or name containing "%1" stays as typed.
QString AppStrings::markReminderCompleted(const QString &title, const QString &petName) const
{
    const QChar quote(u'"');
    // Each language has its own branch because the fixed words fall at different places around
    // title and name. For "Vaccine" and "Milo" the English result is: Mark "Vaccine" as completed
    // for Milo?
    switch (languageOf(m_langCode)) {
    case Language::Persian:
        return u"«"_s + title + u"» برای "_s + petName + u" به‌عنوان انجام‌شده علامت زده شود؟"_s;
    case Language::Turkish:
        return quote + title + u"\" hatırlatıcısı "_s + petName
               + u" için tamamlandı olarak işaretlensin mi?"_s;
    case Language::English:
        break;
    }
    return u"Mark \""_s + title + u"\" as completed for "_s + petName + u"?"_s;
}

// The name is joined in as in markReminderCompleted(), so a "%1" in it stays as typed. The three
// texts list the same losses, so a change to what the warning covers has to be made in each of
// them.
QString AppStrings::deletePetConfirmations(const QString &petName) const
{
    switch (languageOf(m_langCode)) {
    case Language::Persian:
        return u"پروفایل "_s + petName
               + u"، کد QR، یادآورها و داده‌های حالت گم‌شده برای همیشه حذف می‌شوند. این کار قابل بازگشت نیست."_s;
    case Language::Turkish:
        return petName
               + u" profili, QR kodu, hatırlatıcıları ve kayıp modu verileri kalıcı olarak silinecek. Bu işlem geri alınamaz."_s;
    case Language::English:
        break;
    }
    return u"This will permanently delete "_s + petName
           + u" profile, QR code, reminders and lost mode data. This action cannot be undone."_s;
}

// Formats the count with the locale's own options, unlike number(), so a large count may carry a
// thousands separator. Only English has a singular; 0 takes its plural.
QString AppStrings::newFinderMessages(int count) const
{
    const QString n = locale().toString(count);
    switch (languageOf(m_langCode)) {
    case Language::Persian:
        return n + u" پیام تازه از یابنده‌ها"_s;
    case Language::Turkish:
        return u"Bulanlardan "_s + n + u" yeni mesaj"_s;
    case Language::English:
        break;
    }
    return count == 1 ? u"1 new message from finders"_s : n + u" new messages from finders"_s;
}

// The caller works out the minutes and picks the unit: 90 reads "90 minutes ago" and is not turned
// into hours.
QString AppStrings::minutesAgo(int minutes) const
{
    const QString n = locale().toString(minutes);
    switch (languageOf(m_langCode)) {
    case Language::Persian:
        return n + u" دقیقه پیش"_s;
    case Language::Turkish:
        return n + u" dakika önce"_s;
    case Language::English:
        break;
    }
    return minutes == 1 ? u"1 minute ago"_s : n + u" minutes ago"_s;
}

// Has no step up to days either: 48 reads "48 hours ago".
QString AppStrings::hoursAgo(int hours) const
{
    const QString n = locale().toString(hours);
    switch (languageOf(m_langCode)) {
    case Language::Persian:
        return n + u" ساعت پیش"_s;
    case Language::Turkish:
        return n + u" saat önce"_s;
    case Language::English:
        break;
    }
    return hours == 1 ? u"1 hour ago"_s : n + u" hours ago"_s;
}

// Expects last to be a finished phrase in the same language, such as the result of minutesAgo(),
// since it ends the sentence in all three. A count of 3 with "5 minutes ago" gives "Profile opened
// 3 times, last 5 minutes ago".
QString AppStrings::profileOpened(int count, const QString &last) const
{
    const QString n = locale().toString(count);
    switch (languageOf(m_langCode)) {
    case Language::Persian:
        return u"پروفایل "_s + n + u" بار باز شده، آخرین بار "_s + last;
    case Language::Turkish:
        return u"Profil "_s + n + u" kez açıldı, en son "_s + last;
    case Language::English:
        break;
    }
    // The parentheses matter: + binds tighter than ?:, so without them last would be added only to
    // the plural branch, and a count of 1 would end after "last " with no time.
    return (count == 1 ? u"Profile opened once, last "_s : u"Profile opened "_s + n + u" times, last "_s) + last;
}

// Asks by language alone, so the territory of the locale has no influence on the answer.
bool AppStringsDelegate::isSupported(const QLocale &locale) const
{
    return LocaleController::isSupported(QLocale::languageToCode(locale.language()));
}

// Goes through an AppStrings to get the canonical code, so "tr-TR", "TR" and "tr" get the same
// answer. KiVo::applyLanguage() asks this first and leaves the current language in place when the
// answer is false.
bool AppStringsDelegate::isSupported(const QString &langCode) const
{
    return LocaleController::isSupported(AppStrings(langCode).langCode());
}
