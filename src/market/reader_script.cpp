// The reader script: runs at the start of every page of the reader window. It talks to the
// program only through the norvane-translate: and norvane-tts: navigations, and puts every
// outside text into the page as text, never as markup.
#include "market/reader_window.hpp"

namespace norvane::market {

namespace {

// The page half of a round trip. Selecting text shows a toolbar; its buttons put the text, as
// Base64 of its UTF-8 bytes, into a pseudo-URL navigation, and the program answers by running one
// of the window.__norvane_* functions. Speech goes out one piece at a time: chunks() packs
// sentences up to 180 characters, so two of 100 and 90 become two pieces, and playNext() sends the
// next once the last has ended or failed to play. A new speak() or closing the card empties the
// queue. The injected flag keeps a second run from doubling the listeners. The text must not
// contain the closing delimiter of this raw string.
constexpr std::string_view kScript = R"js((function () {
  'use strict';
  if (window.__norvane_reader_injected) return;
  window.__norvane_reader_injected = true;

  var TEXTS = {
    EN: { speak: 'Speak', translate: 'Translate', translation: 'Translation', original: 'Original',
      speak_trans: 'Speak Trans.', translating: 'Translating...', error: 'Translation Error',
      error_desc: 'Direct translation failed (CORS/Connection Issue). Would you like to open Google Translate?',
      yes_open: 'Yes, Open', google_code: 'en', speech_code: 'en-US', speed_label: 'Speed' },
    TR: { speak: 'Oku', translate: 'Çevir', translation: 'Türkçe Çeviri', original: 'Orijinal',
      speak_trans: 'Türkçe Oku', translating: 'Çevriliyor...', error: 'Çeviri Hatası',
      error_desc: 'Doğrudan çeviri yapılamadı (CORS/Bağlantı Sorunu). Google Translate sayfasını açmak ister misiniz?',
      yes_open: 'Evet, Aç', google_code: 'tr', speech_code: 'tr-TR', speed_label: 'Hız' },
    RU: { speak: 'Читать', translate: 'Перевести', translation: 'Перевод', original: 'Оригинал',
      speak_trans: 'Читать перевод', translating: 'Перевод...', error: 'Ошибка перевода',
      error_desc: 'Не удалось выполнить прямой перевод. Хотите открыть Google Переводчик?',
      yes_open: 'Да, открыть', google_code: 'ru', speech_code: 'ru-RU', speed_label: 'Скорость' },
    ZN: { speak: '朗读', translate: '翻译', translation: '中文翻译', original: '原文',
      speak_trans: '朗读译文', translating: '正在翻译...', error: '翻译错误',
      error_desc: '无法直接翻译。您想打开谷歌翻译吗？',
      yes_open: '是的，打开', google_code: 'zh-CN', speech_code: 'zh-CN', speed_label: '速度' }
  };
  var SPEEDS = [0.8, 1.0, 1.2, 1.5, 2.0];
  var SPEECH_WARNING = 'Sesli okuma bağlantı hatası nedeniyle yapılamadı. Lütfen internet bağlantınızı kontrol edin.';
  var CHUNK = 180;

  function textsFor(code) {
    var key = String(code || '').toUpperCase();
    return Object.prototype.hasOwnProperty.call(TEXTS, key) ? TEXTS[key] : TEXTS.EN;
  }

  var targetLang = window.__norvane_target_lang || 'EN';
  var langConfig = textsFor(targetLang);
  var activeToolbar = null;
  var activeCard = null;
  var selectedText = '';
  var selectedSpeed = 1.0;
  try {
    var stored = parseFloat(window.localStorage.getItem('norvane_reader_speed') || '1.0');
    if (isFinite(stored) && stored > 0) selectedSpeed = stored;
  } catch (e) { /* storage refused: the default speed */ }
  var queue = [];
  var audio = null;
  var playing = false;
  var drag = { on: false, x: 0, y: 0, left: 0, top: 0 };

  console.log('Norvane reader extension loaded. Target language: ' + targetLang);

  var CSS = '.norvane-toolbar,.norvane-card{position:absolute;z-index:2147483647;background:rgba(17,24,39,0.92);' +
    'color:#f3f4f6;border:1px solid rgba(255,255,255,0.12);border-radius:10px;backdrop-filter:blur(8px);' +
    '-webkit-backdrop-filter:blur(8px);font:13px/1.4 system-ui,sans-serif;box-shadow:0 8px 24px rgba(0,0,0,0.35);}' +
    '.norvane-toolbar{display:flex;gap:6px;padding:6px;animation:norvane-fade-in 0.2s ease-out;}' +
    '.norvane-card{position:fixed;min-width:280px;max-width:360px;animation:norvane-fade-in 0.25s ease-out;}' +
    '.norvane-btn{background:rgba(255,255,255,0.08);color:inherit;border:0;border-radius:6px;padding:4px 10px;cursor:pointer;}' +
    '.norvane-btn-primary{background:#10b981;color:#fff;}.norvane-btn-primary:hover{background:#059669;}' +
    '.norvane-card-header{display:flex;justify-content:space-between;align-items:center;padding:8px 10px;cursor:move;' +
    'border-bottom:1px solid rgba(255,255,255,0.1);}.norvane-card-title{font-weight:600;}' +
    '.norvane-card-close{background:none;border:0;color:inherit;font-size:18px;cursor:pointer;}' +
    '.norvane-card-body{max-height:200px;overflow-y:auto;padding:10px;white-space:pre-wrap;}' +
    '.norvane-card-footer{display:flex;justify-content:space-between;align-items:center;gap:6px;padding:8px 10px;' +
    'border-top:1px solid rgba(255,255,255,0.1);}.norvane-card-warning{color:#ef4444;margin-bottom:6px;}' +
    '.norvane-speed-select,.norvane-card-speed-select{-webkit-appearance:none;appearance:none;background:#1f2937;' +
    'color:#f3f4f6;border:1px solid rgba(255,255,255,0.15);border-radius:6px;padding:2px 8px;}' +
    '.norvane-speed-select option,.norvane-card-speed-select option{background:#1f2937;color:#f3f4f6;}' +
    '@keyframes norvane-fade-in{from{opacity:0;transform:translateY(5px);}to{opacity:1;transform:none;}}';

  function addStyle() {
    var parent = document.head || document.documentElement;
    if (!parent) { setTimeout(addStyle, 50); return; }
    var style = document.createElement('style');
    style.textContent = CSS;
    parent.appendChild(style);
  }
  addStyle();

  function el(tag, cls, text) {
    var node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // Outside text as plain text: any markup it carries is dropped, never parsed.
  function plain(text) { return String(text).replace(/<[^>]*>/g, ''); }

  function toBase64(text) {
    var bytes = new TextEncoder().encode(text);
    var bin = '';
    for (var i = 0; i < bytes.length; i++) bin += String.fromCharCode(bytes[i]);
    return btoa(bin);
  }

  function storeSpeed(value) {
    var speed = parseFloat(value);
    if (!isFinite(speed) || speed <= 0) return;
    selectedSpeed = speed;
    try { window.localStorage.setItem('norvane_reader_speed', String(speed)); } catch (e) { /* kept in memory */ }
  }

  function speedList(cls, onChange) {
    var select = el('select', cls);
    SPEEDS.forEach(function (s) {
      var option = el('option', null, s + 'x');
      option.value = String(s);
      if (s === selectedSpeed) option.selected = true;
      select.appendChild(option);
    });
    select.addEventListener('change', function () { storeSpeed(select.value); onChange(); });
    return select;
  }

  function removeToolbar() {
    if (activeToolbar && activeToolbar.parentNode) activeToolbar.parentNode.removeChild(activeToolbar);
    activeToolbar = null;
  }

  function stopSpeech() {
    if (audio) { try { audio.pause(); } catch (e) { /* already stopped */ } }
    audio = null;
    queue = [];
    playing = false;
  }

  function speechLanguage(code) {
    var lower = String(code || 'en').toLowerCase().replace(/_/g, '-');
    if (lower === 'zh-cn') return 'zh-CN';
    if (lower === 'zh-tw') return 'zh-TW';
    return lower.split('-')[0];
  }

  function chunks(text) {
    var sentences = String(text).match(/[^.!?]+[.!?]*|[.!?]+/g) || [];
    var out = [];
    var current = '';
    function close() { var t = current.trim(); if (t) out.push(t); current = ''; }
    sentences.forEach(function (sentence) {
      if ((current + sentence).length <= CHUNK) { current += sentence; return; }
      close();
      if (sentence.length <= CHUNK) { current = sentence; return; }
      sentence.split(/\s+/).forEach(function (word) {
        if (!word) return;
        if (!current) { current = word; return; }
        if ((current + ' ' + word).length > CHUNK) { close(); current = word; } else { current += ' ' + word; }
      });
    });
    close();
    return out;
  }

  function playNext() {
    if (!queue.length) { playing = false; return; }
    playing = true;
    var next = queue.shift();
    window.location.href = 'norvane-tts://speak?lang=' + encodeURIComponent(next.lang) + '&text=' +
      encodeURIComponent(toBase64(next.text));
  }

  function speak(text, code) {
    stopSpeech();
    var lang = speechLanguage(code);
    if (activeCard) {
      var warning = activeCard.querySelector('.norvane-card-warning');
      if (warning) warning.parentNode.removeChild(warning);
    }
    queue = chunks(text).map(function (t) { return { text: t, lang: lang }; });
    playNext();
  }

  function closeCard() {
    if (activeCard && activeCard.parentNode) activeCard.parentNode.removeChild(activeCard);
    activeCard = null;
    try { window.speechSynthesis && window.speechSynthesis.cancel(); } catch (e) { /* no synthesis */ }
    stopSpeech();
  }

  function clamp(value, max) { return Math.max(10, Math.min(value, max - 10)); }

  function cardParts(card) {
    return {
      title: card.querySelector('.norvane-card-title'),
      body: card.querySelector('.norvane-card-body'),
      footer: card.querySelector('.norvane-card-footer')
    };
  }

  function ensureCard() {
    if (activeCard) return activeCard;
    var card = el('div', 'norvane-card');
    card.style.left = ((window.innerWidth - 320) / 2) + 'px';
    card.style.top = ((window.innerHeight - 200) / 2) + 'px';
    var header = el('div', 'norvane-card-header');
    header.appendChild(el('span', 'norvane-card-title'));
    var closeButton = el('button', 'norvane-card-close', '×');
    closeButton.addEventListener('click', closeCard);
    header.appendChild(closeButton);
    header.addEventListener('mousedown', function (e) {
      if (e.target === closeButton || (e.target && e.target.tagName === 'SELECT')) return;
      var rect = card.getBoundingClientRect();
      drag = { on: true, x: e.clientX, y: e.clientY, left: rect.left, top: rect.top };
      e.preventDefault();
    });
    card.appendChild(header);
    card.appendChild(el('div', 'norvane-card-body'));
    (document.body || document.documentElement).appendChild(card);
    requestAnimationFrame(function () {
      var rect = card.getBoundingClientRect();
      card.style.left = ((window.innerWidth - rect.width) / 2) + 'px';
      card.style.top = ((window.innerHeight - rect.height) / 2) + 'px';
    });
    activeCard = card;
    return card;
  }

  function requestTranslation(text) {
    removeToolbar();
    var card = ensureCard();
    card.__norvaneSource = text;
    var parts = cardParts(card);
    parts.title.textContent = langConfig.translation;
    parts.title.style.color = '';
    parts.body.textContent = '';
    var waiting = el('span', null, langConfig.translating);
    waiting.style.color = '#9ca3af';
    waiting.style.fontStyle = 'italic';
    parts.body.appendChild(waiting);
    if (parts.footer) parts.footer.parentNode.removeChild(parts.footer);
    window.location.href = 'norvane-translate://translate?lang=' + encodeURIComponent(langConfig.google_code) +
      '&text=' + encodeURIComponent(toBase64(text));
  }

  window.__norvane_receive_translation = function (data, error) {
    if (!activeCard) return;
    var card = activeCard;
    var parts = cardParts(card);
    if (parts.footer) parts.footer.parentNode.removeChild(parts.footer);
    if (error) {
      console.log('Translation error:', error);
      parts.title.textContent = '⚠️ ' + langConfig.error;
      parts.title.style.color = '#ef4444';
      parts.body.textContent = langConfig.error_desc;
      var open = el('button', 'norvane-btn norvane-btn-primary', langConfig.yes_open);
      open.id = 'qiro-open-google';
      open.addEventListener('click', function () {
        var page = String(window.__norvane_translate_page || '');
        window.open(page + '/?sl=auto&tl=' + encodeURIComponent(langConfig.google_code) + '&text=' +
          encodeURIComponent(card.__norvaneSource || ''), '_blank');
        closeCard();
      });
      var footer = el('div', 'norvane-card-footer');
      footer.appendChild(open);
      card.appendChild(footer);
      return;
    }
    if (data && Array.isArray(data[0])) {
      var translation = data[0].map(function (segment) {
        return Array.isArray(segment) && typeof segment[0] === 'string' ? segment[0] : '';
      }).join('');
      translation = plain(translation);
      parts.title.textContent = '🌐 ' + langConfig.translation;
      parts.title.style.color = '';
      parts.body.textContent = translation;
      var foot = el('div', 'norvane-card-footer');
      var left = el('div');
      left.appendChild(el('span', null, langConfig.speed_label + ':'));
      left.appendChild(speedList('norvane-card-speed-select', function () {
        if (audio) { audio.playbackRate = selectedSpeed; audio.defaultPlaybackRate = selectedSpeed; }
      }));
      var right = el('div');
      var orig = el('button', 'norvane-btn', langConfig.original);
      orig.id = 'qiro-speak-orig';
      orig.addEventListener('click', function () { speak(card.__norvaneSource || '', 'en-US'); });
      var trans = el('button', 'norvane-btn norvane-btn-primary', langConfig.speak_trans);
      trans.id = 'qiro-speak-trans';
      trans.addEventListener('click', function () { speak(translation, langConfig.speech_code); });
      right.appendChild(orig);
      right.appendChild(trans);
      foot.appendChild(left);
      foot.appendChild(right);
      card.appendChild(foot);
      return;
    }
    console.log('Invalid data format');
  };

  window.__norvane_play_audio = function (dataUrl) {
    if (typeof dataUrl !== 'string' || dataUrl.indexOf('data:audio/mp3;base64,') !== 0) { playNext(); return; }
    if (audio) { try { audio.pause(); } catch (e) { /* replaced */ } }
    audio = new Audio(dataUrl);
    audio.defaultPlaybackRate = selectedSpeed;
    audio.playbackRate = selectedSpeed;
    audio.onended = playNext;
    audio.onerror = function (e) { console.log('Audio playback error:', e); playNext(); };
    var started = audio.play();
    if (started && started.catch) started.catch(function (e) { console.log('Play failed:', e); playNext(); });
  };

  window.__norvane_play_audio_error = function () {
    if (activeCard && !activeCard.querySelector('.norvane-card-warning')) {
      var body = cardParts(activeCard).body;
      body.insertBefore(el('div', 'norvane-card-warning', SPEECH_WARNING), body.firstChild);
    }
    stopSpeech();
  };

  window.__norvane_update_target_lang = function (code) {
    window.__norvane_target_lang = code;
    targetLang = code;
    langConfig = textsFor(code);
    console.log('Norvane reader target language updated to: ' + code);
    if (activeCard && activeCard.__norvaneSource) requestTranslation(activeCard.__norvaneSource);
  };

  function showToolbar(rect) {
    var bar = el('div', 'norvane-toolbar');
    var speakButton = el('button', 'norvane-btn', '🔊 ' + langConfig.speak);
    speakButton.addEventListener('click', function () { speak(selectedText, 'en-US'); });
    var translateButton = el('button', 'norvane-btn norvane-btn-primary', '🌐 ' + langConfig.translate);
    translateButton.addEventListener('click', function () { requestTranslation(selectedText); });
    bar.appendChild(speakButton);
    bar.appendChild(translateButton);
    bar.appendChild(speedList('norvane-speed-select', function () {
      try { window.speechSynthesis && window.speechSynthesis.cancel(); } catch (e) { /* no synthesis */ }
    }));
    (document.body || document.documentElement).appendChild(bar);
    var top = rect.top + window.scrollY - 45;
    if (top < window.scrollY) top = rect.bottom + window.scrollY + 10;
    var width = bar.offsetWidth;
    var left = rect.left + rect.width / 2 + window.scrollX - width / 2;
    left = Math.max(window.scrollX + 10, Math.min(left, window.scrollX + window.innerWidth - width - 10));
    bar.style.top = top + 'px';
    bar.style.left = left + 'px';
    activeToolbar = bar;
  }

  document.addEventListener('mouseup', function (e) {
    if (drag.on) drag.on = false;
    var inside = (activeToolbar && activeToolbar.contains(e.target)) || (activeCard && activeCard.contains(e.target));
    setTimeout(function () {
      if (inside) return;
      removeToolbar();
      var selection = window.getSelection();
      var text = selection ? String(selection).trim() : '';
      if (!text) { selectedText = ''; return; }
      selectedText = text;
      try {
        showToolbar(selection.getRangeAt(0).getBoundingClientRect());
      } catch (err) {
        console.log('Error getting selection bounds:', err);
      }
    }, 50);
  });

  document.addEventListener('mousemove', function (e) {
    if (!drag.on || !activeCard) return;
    var rect = activeCard.getBoundingClientRect();
    activeCard.style.left = clamp(drag.left + e.clientX - drag.x, window.innerWidth - rect.width) + 'px';
    activeCard.style.top = clamp(drag.top + e.clientY - drag.y, window.innerHeight - rect.height) + 'px';
  });

  document.addEventListener('keydown', function (e) { if (e.key === 'Escape') removeToolbar(); });
})();
)js";

}  // namespace

// The view points into a string literal, so it stays valid for the whole run and nobody has to
// free it. The script reads window.__norvane_target_lang as soon as it starts, so that variable
// must be set ahead of it; window.__norvane_translate_page is read only when the user clicks the
// button of the error card. The names __norvane_receive_translation, __norvane_play_audio,
// __norvane_play_audio_error and __norvane_update_target_lang are also spelled out in the C++ code
// that calls them; those calls test for the function first, so a rename on one side alone fails
// silently.
std::string_view reader_script() { return kScript; }

}  // namespace norvane::market
