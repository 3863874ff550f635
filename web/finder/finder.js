// The finder page: the public profile of the pet whose tag was scanned (/p/<public id>), a
// message form and a "share my position" button. Both write a row of public_inbox_messages with
// the project's anon key; the owner's app shows it live. Every text from the backend or the
// finder goes into the page as text (textContent), never as markup.
'use strict';

(() => {
  const TEXTS = {
    en: {
      loading: 'Loading…',
      lost: 'I am lost! Please help me get back home.',
      ownerMessage: 'From my owner',
      medicalAlert: 'Medical alert',
      call: 'Call my owner',
      messageTitle: 'Leave a message for my owner',
      messagePlaceholder: 'Where and when did you see me? How can my owner reach you?',
      send: 'Send message',
      sending: 'Sending…',
      messageSent: 'Thank you! Your message was sent to the owner.',
      messageEmpty: 'Please write a message first.',
      locationTitle: 'Share where you are',
      locationHint: 'Your browser asks before it shares your position. Only the owner sees it.',
      noteLabel: 'Note',
      notePlaceholder: 'Note (optional)',
      shareLocation: 'Share my position',
      locating: 'Finding your position…',
      locationSent: 'Thank you! Your position was sent to the owner.',
      locationDenied: 'You did not allow this page to see your position. To share it, allow location access for this site in your browser and try again.',
      locationUnavailable: 'Your position could not be found. Please try again, or describe the place in a message.',
      locationUnsupported: 'This browser cannot share a position. Please describe the place in a message.',
      rateLimited: 'Too many messages were sent for this pet in the last minute. Please wait a minute and try again.',
      tooLong: 'The text is too long (at most 1000 characters).',
      sendFailed: 'Your message could not be sent. Please try again.',
      networkError: 'KiVo could not be reached. Check your internet connection and try again.',
      networkTitle: 'No connection',
      retry: 'Try again',
      notFoundTitle: 'No pet found',
      notFoundText: 'This address does not belong to a KiVo pet profile. Check the code on the tag and scan it again.',
      setupTitle: 'Page not set up',
      setupText: 'This page cannot reach the pet profiles: the backend address or key in its config.js is missing or wrong.',
      petFallback: 'This pet',
      photoOf: 'Photo of {name}',
      language: 'Language',
      species: { Dog: 'Dog', Cat: 'Cat', Bird: 'Bird', Other: 'Pet' },
    },
    fa: {
      loading: 'در حال بارگذاری…',
      lost: 'من گم شده‌ام! لطفاً کمک کنید به خانه برگردم.',
      ownerMessage: 'پیام صاحبم',
      medicalAlert: 'هشدار پزشکی',
      call: 'تماس با صاحبم',
      messageTitle: 'برای صاحبم پیام بگذارید',
      messagePlaceholder: 'کجا و کی مرا دیدید؟ صاحبم چطور می‌تواند با شما تماس بگیرد؟',
      send: 'فرستادن پیام',
      sending: 'در حال فرستادن…',
      messageSent: 'ممنون! پیام شما برای صاحبش فرستاده شد.',
      messageEmpty: 'لطفاً اول پیامی بنویسید.',
      locationTitle: 'جایی را که هستید بفرستید',
      locationHint: 'مرورگر پیش از فرستادن موقعیت از شما اجازه می‌گیرد. فقط صاحب حیوان آن را می‌بیند.',
      noteLabel: 'یادداشت',
      notePlaceholder: 'یادداشت (اختیاری)',
      shareLocation: 'فرستادن موقعیت من',
      locating: 'در حال یافتن موقعیت شما…',
      locationSent: 'ممنون! موقعیت شما برای صاحبش فرستاده شد.',
      locationDenied: 'اجازهٔ دیدن موقعیت‌تان را به این صفحه ندادید. برای فرستادن آن، دسترسی به موقعیت را برای این سایت در مرورگر مجاز کنید و دوباره امتحان کنید.',
      locationUnavailable: 'موقعیت شما پیدا نشد. دوباره امتحان کنید یا مکان را در یک پیام توضیح دهید.',
      locationUnsupported: 'این مرورگر نمی‌تواند موقعیت را بفرستد. لطفاً مکان را در یک پیام توضیح دهید.',
      rateLimited: 'در یک دقیقهٔ گذشته پیام‌های زیادی برای این حیوان فرستاده شده است. لطفاً یک دقیقه صبر کنید و دوباره امتحان کنید.',
      tooLong: 'متن بیش از حد طولانی است (حداکثر ۱۰۰۰ نویسه).',
      sendFailed: 'پیام شما فرستاده نشد. لطفاً دوباره امتحان کنید.',
      networkError: 'اتصال به KiVo برقرار نشد. اتصال اینترنت خود را بررسی کنید و دوباره امتحان کنید.',
      networkTitle: 'اتصال برقرار نیست',
      retry: 'تلاش دوباره',
      notFoundTitle: 'حیوانی پیدا نشد',
      notFoundText: 'این نشانی به هیچ پروفایل حیوانی در KiVo تعلق ندارد. کد روی پلاک را بررسی کنید و دوباره اسکن کنید.',
      setupTitle: 'صفحه راه‌اندازی نشده است',
      setupText: 'این صفحه به پروفایل‌ها دسترسی ندارد: نشانی یا کلید سرور در config.js آن نیست یا نادرست است.',
      petFallback: 'این حیوان',
      photoOf: 'عکس {name}',
      language: 'زبان',
      species: { Dog: 'سگ', Cat: 'گربه', Bird: 'پرنده', Other: 'حیوان خانگی' },
    },
    tr: {
      loading: 'Yükleniyor…',
      lost: 'Kayboldum! Lütfen evime dönmeme yardım et.',
      ownerMessage: 'Sahibimden',
      medicalAlert: 'Tıbbi uyarı',
      call: 'Sahibimi ara',
      messageTitle: 'Sahibime mesaj bırakın',
      messagePlaceholder: 'Beni nerede ve ne zaman gördünüz? Sahibim size nasıl ulaşabilir?',
      send: 'Mesajı gönder',
      sending: 'Gönderiliyor…',
      messageSent: 'Teşekkürler! Mesajınız sahibine gönderildi.',
      messageEmpty: 'Lütfen önce bir mesaj yazın.',
      locationTitle: 'Nerede olduğunuzu paylaşın',
      locationHint: 'Tarayıcınız konumunuzu paylaşmadan önce izin ister. Konumu yalnızca sahibi görür.',
      noteLabel: 'Not',
      notePlaceholder: 'Not (isteğe bağlı)',
      shareLocation: 'Konumumu paylaş',
      locating: 'Konumunuz bulunuyor…',
      locationSent: 'Teşekkürler! Konumunuz sahibine gönderildi.',
      locationDenied: 'Bu sayfanın konumunuzu görmesine izin vermediniz. Paylaşmak için tarayıcınızda bu siteye konum izni verip tekrar deneyin.',
      locationUnavailable: 'Konumunuz bulunamadı. Lütfen tekrar deneyin ya da yeri bir mesajla anlatın.',
      locationUnsupported: 'Bu tarayıcı konum paylaşamıyor. Lütfen yeri bir mesajla anlatın.',
      rateLimited: 'Son bir dakikada bu hayvan için çok fazla mesaj gönderildi. Lütfen bir dakika bekleyip tekrar deneyin.',
      tooLong: 'Metin çok uzun (en fazla 1000 karakter).',
      sendFailed: 'Mesajınız gönderilemedi. Lütfen tekrar deneyin.',
      networkError: 'KiVo\'ya ulaşılamadı. İnternet bağlantınızı kontrol edip tekrar deneyin.',
      networkTitle: 'Bağlantı yok',
      retry: 'Tekrar dene',
      notFoundTitle: 'Evcil hayvan bulunamadı',
      notFoundText: 'Bu adres bir KiVo evcil hayvan profiline ait değil. Künyedeki kodu kontrol edip yeniden tarayın.',
      setupTitle: 'Sayfa kurulmamış',
      setupText: 'Bu sayfa profillere ulaşamıyor: config.js dosyasındaki sunucu adresi ya da anahtarı eksik veya yanlış.',
      petFallback: 'Bu evcil hayvan',
      photoOf: '{name} fotoğrafı',
      language: 'Dil',
      species: { Dog: 'Köpek', Cat: 'Kedi', Bird: 'Kuş', Other: 'Evcil hayvan' },
    },
  };
  const LANGS = Object.keys(TEXTS);
  const MAX_TEXT = 1000;
  const TIMEOUT_MS = 20000;
  const STORED_LANG = 'kivo-finder-lang';

  const $ = (id) => document.getElementById(id);
  const config = window.KIVO_FINDER_CONFIG || {};
  const backendUrl = String(config.backendUrl || '').replace(/\/+$/, '');
  const anonKey = String(config.anonKey || '');
  const idMatch = /^\/p\/([A-Za-z0-9]{4,32})\/?$/.exec(location.pathname);
  const publicId = idMatch ? idMatch[1] : null;

  let lang = chooseLanguage();
  let profile = null;
  let problem = null; // { title, text, retry }
  // Status lines keep the key of their text, so a language switch translates them too.
  const statusKeys = new Map();

  function chooseLanguage() {
    let stored = null;
    try { stored = localStorage.getItem(STORED_LANG); } catch (e) { /* storage blocked */ }
    if (LANGS.includes(stored)) return stored;
    for (const tag of navigator.languages || [navigator.language || '']) {
      const base = String(tag).toLowerCase().split('-')[0];
      if (LANGS.includes(base)) return base;
    }
    return 'en';
  }

  const t = (key) => TEXTS[lang][key] ?? TEXTS.en[key];

  function show(el, visible) { el.hidden = !visible; }

  function setStatus(el, key, kind) {
    statusKeys.set(el, key);
    el.textContent = key ? t(key) : '';
    el.className = 'status' + (kind ? ' ' + kind : '');
    show(el, Boolean(key));
  }

  function applyLanguage() {
    const root = document.documentElement;
    root.lang = lang;
    root.dir = lang === 'fa' ? 'rtl' : 'ltr';
    for (const el of document.querySelectorAll('[data-t]')) el.textContent = t(el.dataset.t);
    for (const el of document.querySelectorAll('[data-t-placeholder]')) el.placeholder = t(el.dataset.tPlaceholder);
    for (const button of document.querySelectorAll('#langs button')) {
      button.setAttribute('aria-pressed', String(button.dataset.lang === lang));
    }
    $('langs').setAttribute('aria-label', t('language'));
    for (const [el, key] of statusKeys) if (key) el.textContent = t(key);
    if (problem) renderProblem();
    if (profile) renderProfile();
    else document.title = 'KiVo';
  }

  // --- Backend --------------------------------------------------------------------------------

  // POSTs JSON to PostgREST; gives { status, data } with status 0 when nothing answered.
  async function post(path, body) {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), TIMEOUT_MS);
    try {
      const response = await fetch(backendUrl + '/rest/v1/' + path, {
        method: 'POST',
        headers: {
          apikey: anonKey,
          Authorization: 'Bearer ' + anonKey,
          'Content-Type': 'application/json',
          Prefer: 'return=minimal',
        },
        body: JSON.stringify(body),
        cache: 'no-store',
        signal: controller.signal,
      });
      const raw = await response.text();
      let data = null;
      try { data = raw ? JSON.parse(raw) : null; } catch (e) { data = null; }
      return { status: response.status, data };
    } catch (e) {
      return { status: 0, data: null };
    } finally {
      clearTimeout(timer);
    }
  }

  async function loadProfile() {
    profile = null;
    problem = null;
    show($('problem'), false);
    show($('loading'), true);
    if (!publicId) return fail('notFoundTitle', 'notFoundText');
    if (!/^https?:\/\//.test(backendUrl) || !anonKey) return fail('setupTitle', 'setupText');
    const { status, data } = await post('rpc/get_public_profile', { p_public_id: publicId });
    if (status === 200 && data && typeof data === 'object' && !Array.isArray(data)) {
      profile = data;
      show($('loading'), false);
      renderProfile();
      show($('profile'), true);
      recordScan();
      return;
    }
    if (status === 200 || status === 204) return fail('notFoundTitle', 'notFoundText');
    if (status === 401 || status === 403 || status === 404) return fail('setupTitle', 'setupText');
    return fail('networkTitle', 'networkError', true);
  }

  // The owner sees how often the profile was opened: the moment and the browser's language are
  // recorded, nothing else. The answer does not matter to the finder.
  function recordScan() {
    post('rpc/record_profile_scan', { p_public_id: publicId, p_language: navigator.language || null });
  }

  function fail(title, text, retry = false) {
    problem = { title, text, retry };
    show($('loading'), false);
    show($('profile'), false);
    renderProblem();
    show($('problem'), true);
  }

  function renderProblem() {
    $('problemTitle').textContent = t(problem.title);
    $('problemText').textContent = t(problem.text);
    show($('retry'), problem.retry);
  }

  const text = (value) => (typeof value === 'string' ? value.trim() : '');

  // The photo's address, always inside the bucket: each segment is encoded, and a path with an
  // empty, "." or ".." segment (which a browser would resolve upwards) gives no address at all.
  function photoUrl(path) {
    const parts = path.split('/');
    if (parts.some((part) => part === '' || part === '.' || part === '..' || part.includes('\\'))) return '';
    return backendUrl + '/storage/v1/object/public/pet-images/' + parts.map(encodeURIComponent).join('/');
  }

  // The thumbnail the app uploads beside a photo ("a/b.jpg" -> "a/b.thumb.jpg"): the preview is
  // small, and a phone photo is megabytes. Older pets have none; the photo itself stands in.
  function thumbnailPath(path) {
    const slash = path.lastIndexOf('/');
    const dot = path.lastIndexOf('.');
    return (dot > slash + 1 ? path.slice(0, dot) : path) + '.thumb.jpg';
  }

  // Digits and one leading plus: nothing else can reach the tel: link.
  function telHref(phone) {
    const digits = phone.replace(/[^\d+]/g, '');
    const plus = digits.startsWith('+') ? '+' : '';
    const rest = digits.replace(/\+/g, '');
    return rest ? 'tel:' + plus + rest : '';
  }

  function renderProfile() {
    const name = text(profile.name) || t('petFallback');
    document.title = name + ' · KiVo';
    $('name').textContent = name;

    const species = text(profile.species) || 'Dog';
    $('species').textContent = t('species')[species] ?? species;

    const photo = $('photo');
    const imagePath = text(profile.image_path);
    const address = imagePath ? photoUrl(imagePath) : '';
    if (address && photo.dataset.path !== imagePath) {
      photo.dataset.path = imagePath;
      photo.onload = () => show(photo, true);
      const thumbnail = photoUrl(thumbnailPath(imagePath));
      let fallenBack = !thumbnail;
      photo.onerror = () => {
        if (fallenBack) return show(photo, false);
        fallenBack = true;
        photo.src = address;
      };
      photo.src = thumbnail || address;
    }
    photo.alt = t('photoOf').replace('{name}', name);

    show($('lost'), profile.lost === true);

    const message = text(profile.message);
    $('ownerMessage').textContent = message;
    show($('ownerMessageBox'), Boolean(message));

    const alert = profile.has_condition === true ? text(profile.medical_alert) : '';
    $('medicalAlert').textContent = alert;
    show($('medicalBox'), Boolean(alert));

    const phone = text(profile.owner_phone);
    const href = telHref(phone);
    $('phone').textContent = phone;
    if (href) $('call').href = href;
    show($('call'), Boolean(href));
  }

  // --- What finders send ----------------------------------------------------------------------

  function errorKey({ status, data }, sentText) {
    const code = data && typeof data === 'object' ? data.code : null;
    if (status === 0 || status >= 500) return 'networkError';
    if (status === 429 || code === 'PT429') return 'rateLimited';
    if (code === '23514' && sentText && sentText.length > MAX_TEXT) return 'tooLong';
    if (code === '42501' || code === '23503') return 'notFoundText';
    return 'sendFailed';
  }

  async function send(row, button, statusEl, doneKey) {
    const label = button.dataset.t;
    setStatus(statusEl, null);
    button.disabled = true;
    button.dataset.t = 'sending';
    button.textContent = t('sending');
    button.setAttribute('aria-busy', 'true');
    const result = await post('public_inbox_messages', row);
    button.dataset.t = label;
    button.textContent = t(label);
    button.disabled = false;
    button.removeAttribute('aria-busy');
    const ok = result.status === 201 || result.status === 204;
    setStatus(statusEl, ok ? doneKey : errorKey(result, row.text), ok ? 'ok' : 'error');
    return ok;
  }

  async function sendMessage() {
    const box = $('messageText');
    const status = $('messageStatus');
    const message = box.value.trim();
    setStatus(status, null);
    if (!message) {
      setStatus(status, 'messageEmpty', 'error');
      box.focus();
      return;
    }
    if (message.length > MAX_TEXT) return setStatus(status, 'tooLong', 'error');
    const sent = await send({ public_id: publicId, type: 'message', text: message },
      $('sendMessage'), status, 'messageSent');
    if (sent) {
      box.value = '';
      followText(box);
    }
  }

  function shareLocation() {
    const button = $('shareLocation');
    const status = $('locationStatus');
    if (!navigator.geolocation || !window.isSecureContext) {
      setStatus(status, 'locationUnsupported', 'error');
      return;
    }
    // Asked only now, when the finder pressed the button.
    button.disabled = true;
    setStatus(status, 'locating', '');
    navigator.geolocation.getCurrentPosition(async (position) => {
      const note = $('locationNote').value.trim();
      if (note.length > MAX_TEXT) {
        button.disabled = false;
        return setStatus(status, 'tooLong', 'error');
      }
      const row = {
        public_id: publicId,
        type: 'location',
        lat: position.coords.latitude,
        lng: position.coords.longitude,
        text: note || null,
      };
      const sent = await send(row, button, status, 'locationSent');
      if (sent) {
        $('locationNote').value = '';
        followText($('locationNote'));
      }
    }, (error) => {
      button.disabled = false;
      setStatus(status, error.code === error.PERMISSION_DENIED ? 'locationDenied' : 'locationUnavailable', 'error');
    }, { enableHighAccuracy: true, timeout: TIMEOUT_MS, maximumAge: 60000 });
  }

  // An empty field reads in the page's direction (placeholder and caret on the reading side);
  // typed text takes the direction of its own first letters (an English note on a Persian page).
  function followText(field) {
    field.dir = field.value.trim() ? 'auto' : '';
  }

  // --- Wiring ---------------------------------------------------------------------------------

  for (const button of document.querySelectorAll('#langs button')) {
    button.addEventListener('click', () => {
      lang = button.dataset.lang;
      try { localStorage.setItem(STORED_LANG, lang); } catch (e) { /* storage blocked */ }
      applyLanguage();
    });
  }
  $('retry').addEventListener('click', loadProfile);
  $('sendMessage').addEventListener('click', sendMessage);
  $('shareLocation').addEventListener('click', shareLocation);
  for (const field of [$('messageText'), $('locationNote')]) field.addEventListener('input', () => followText(field));

  applyLanguage();
  loadProfile();
})();
