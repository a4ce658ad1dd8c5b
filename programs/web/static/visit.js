// The browser side of a visit: draws the forms the visit process sends and hands every input
// back to it. Nothing here decides what a key or a click does; the visit does, and its next
// frame is what the page shows.
'use strict';

(() => {
  const TWIPS_PER_PX = 15;
  const CAPTION_PX = 28; // caption bar of a window, in design pixels
  const TOOL_CAPTION_PX = 22;
  // Smaller than this and the simulator's 8-point text stops being readable: the page scrolls
  // instead.
  const MIN_SCALE = 0.62;
  const MAX_SCALE = 1.5;
  const PASTE_LIMIT = 1000;
  // Widgets sit above whatever is painted on a form, as child windows do on the desktop.
  const WIDGET_LAYER = 1000000;

  const demoPage = location.pathname === '/demo' || location.pathname.startsWith('/demo/');
  const query = {};
  for (const [k, v] of new URLSearchParams(location.search)) if (!(k in query)) query[k] = v;
  const tokenKey = 'ventora:' + location.pathname + location.search;
  const embedded = window.parent !== window;

  const desk = document.getElementById('desk');
  const notice = document.getElementById('notice');

  // ---- the page's own words ----------------------------------------------------------------

  // The English the page says until its visit sends the texts of the visit's language (the
  // `texts` message); the names are the visit's text names.
  const ENGLISH = {
    'Page.Connecting': 'Connecting...',
    'Page.Reconnecting': 'Connection lost; reconnecting...',
    'Page.Replaced': 'This visit continues in another window.',
    'Page.Refused': 'The visit could not start.',
    'Page.Ended': 'This visit has ended.',
    'Page.Stopped':
      'This visit has stopped. Everything so far is kept: load this page again to go on where ' +
      'you left off.',
    'Page.Thanks': 'Thank you. You may close this window.',
    'Page.Completion': 'Return to the study site',
    'Page.ShowList': 'Show the list',
    'Page.Yes': 'Yes',
    'Page.No': 'No',
    'Page.OK': 'OK',
    'Page.Close': 'Close',
    'Page.Demonstration': 'Demonstration',
    'Page.CloseDemonstration': 'Close the demonstration',
    'Page.Calculator': 'Calculator',
    'Page.CloseCalculator': 'Close the calculator',
  };
  const TEXT_LIMIT = 2000;
  // Kept for this tab, so that a reload says "Connecting..." in the language it last spoke.
  const textsKey = 'ventora-texts:' + location.pathname + location.search;
  let texts = {};

  function say(name) {
    return Object.prototype.hasOwnProperty.call(texts, name) ? texts[name] : ENGLISH[name];
  }

  // Only the names the page knows, each a string: whatever else a message holds is ignored, and
  // every text is put in as text (textContent, attributes), never as markup.
  function takeTexts(m) {
    if (!m || typeof m !== 'object' || !m.texts || typeof m.texts !== 'object') return false;
    const taken = {};
    for (const name of Object.keys(ENGLISH)) {
      if (!Object.prototype.hasOwnProperty.call(m.texts, name)) continue;
      const v = m.texts[name];
      if (typeof v === 'string' && v.length > 0 && v.length <= TEXT_LIMIT) taken[name] = v;
    }
    texts = taken;
    const lang = typeof m.language === 'string' && /^[A-Za-z]{1,8}(-[A-Za-z0-9]{1,8})*$/.test(m.language)
      ? m.language : 'en';
    document.documentElement.lang = lang;
    // Words already on the page take the new language at once.
    document.getElementById('completion').textContent = say('Page.Completion');
    for (const b of document.querySelectorAll('.combo-drop')) b.setAttribute('aria-label', say('Page.ShowList'));
    for (const b of document.querySelectorAll('.window .close')) b.setAttribute('aria-label', say('Page.Close'));
    return true;
  }

  function keepTexts(m) {
    try {
      sessionStorage.setItem(textsKey, JSON.stringify({language: m.language, texts}));
    } catch (e) {
      /* storage refused: the texts stay in memory for this page */
    }
  }

  try {
    const kept = JSON.parse(sessionStorage.getItem(textsKey) || 'null');
    if (kept) takeTexts(kept);
  } catch (e) {
    /* nothing kept, or not readable: English until the visit says otherwise */
  }

  // ---- state as the frames describe it ----------------------------------------------------

  const st = {
    forms: new Map(), // id -> {d, controls: Map, els: Map, el, client, caption}
    stack: [],
    focus: null,
    message: null,
    pictures: new Map(),
  };
  let answering = null; // id of the message box answered and not yet taken down
  let scale = 1;
  let programmaticFocus = 0;
  let composing = null;
  let openList = null; // {form, id, el, active}

  // ---- connection --------------------------------------------------------------------------

  let ws = null;
  let backoff = 500;
  let stopped = false;
  let everConnected = false;

  function storedToken() {
    try {
      return localStorage.getItem(tokenKey);
    } catch (e) {
      return null;
    }
  }
  function keepToken(t) {
    try {
      localStorage.setItem(tokenKey, t);
    } catch (e) {
      /* private windows may refuse storage; the visit still runs, only a reload starts anew */
    }
  }
  function dropToken(key = tokenKey) {
    try {
      localStorage.removeItem(key);
    } catch (e) {
      /* nothing kept */
    }
  }

  function connect() {
    if (stopped) return;
    const url = (location.protocol === 'https:' ? 'wss:' : 'ws:') + '//' + location.host + '/ws';
    let sock;
    try {
      sock = new WebSocket(url);
    } catch (e) {
      retry();
      return;
    }
    ws = sock;
    st.pictures = new Map(); // pictures come again on every connection
    sock.onopen = () => {
      sock.send(
        JSON.stringify({
          t: 'hello',
          token: storedToken(),
          page: demoPage ? 'demo' : 'visit',
          blocks: demoPage && query.blocks === '1',
          query,
        }),
      );
    };
    sock.onmessage = (e) => {
      if (sock !== ws) return;
      let m;
      try {
        m = JSON.parse(e.data);
      } catch (err) {
        return;
      }
      if (m && typeof m === 'object') receive(m);
    };
    sock.onclose = () => {
      if (sock !== ws) return;
      ws = null;
      retry();
    };
  }

  function retry() {
    if (stopped) return;
    showNotice(say(everConnected ? 'Page.Reconnecting' : 'Page.Connecting'));
    const wait = backoff;
    backoff = Math.min(5000, backoff * 2);
    setTimeout(connect, wait);
  }

  function send(m) {
    if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(m));
  }

  function stop() {
    stopped = true;
    if (ws) {
      const s = ws;
      ws = null;
      try {
        s.close();
      } catch (e) {
        /* already closed */
      }
    }
    hideNotice();
    closeList();
  }

  function showNotice(text) {
    notice.textContent = text;
    notice.hidden = false;
  }
  function hideNotice() {
    notice.hidden = true;
  }

  function showScreen(text, link) {
    stop();
    closeDemo();
    closeCalculator();
    desk.hidden = true;
    desk.replaceChildren();
    const msg = document.querySelector('.msgback');
    if (msg) msg.remove();
    document.getElementById('screen-text').textContent = text;
    const holder = document.getElementById('screen-link');
    holder.hidden = true;
    if (link) {
      let ok = false;
      try {
        const u = new URL(link);
        ok = (u.protocol === 'https:' || u.protocol === 'http:') && /^https?:\/\//i.test(link);
      } catch (e) {
        ok = false;
      }
      if (ok) {
        document.getElementById('completion').href = link;
        holder.hidden = false;
      }
    }
    document.getElementById('screen').hidden = false;
    document.title = 'Ventora';
    if (!holder.hidden) document.getElementById('completion').focus();
  }

  function receive(m) {
    switch (m.t) {
      case 'welcome':
        if (typeof m.token === 'string') keepToken(m.token);
        everConnected = true;
        backoff = 500;
        hideNotice();
        break;
      case 'frame':
        applyFrame(m);
        break;
      case 'texts':
        if (takeTexts(m)) keepTexts(m);
        break;
      case 'replaced':
        showScreen(say('Page.Replaced'));
        break;
      case 'refused':
        showScreen(typeof m.text === 'string' && m.text ? m.text : say('Page.Refused'));
        break;
      case 'gone':
        // The visit stopped without its end (a crash, the server stopping): what was played is
        // kept, and the same page loaded again goes on from there.
        dropToken();
        if (embedded) tellParent('end');
        showScreen(say(embedded ? 'Page.Ended' : 'Page.Stopped'));
        break;
      case 'end':
        dropToken();
        if (embedded) tellParent('end');
        showScreen(
          say('Page.Thanks'),
          typeof m.completion === 'string' ? m.completion : null,
        );
        break;
      case 'open':
        if (m.what === 'demo') openDemo(!!m.blocks);
        break;
      case 'calculator':
        openCalculator();
        break;
      default:
        break;
    }
  }

  // ---- frames ------------------------------------------------------------------------------

  function applyFrame(f) {
    if (f.full) {
      for (const form of st.forms.values()) form.el.remove();
      st.forms.clear();
      answering = null;
      closeList();
    }
    if (f.pictures && typeof f.pictures === 'object')
      for (const [id, url] of Object.entries(f.pictures)) {
        // Only pictures carried in the frame itself: the page fetches nothing from elsewhere.
        if (typeof url === 'string' && /^data:image\/png;base64,[A-Za-z0-9+/=]*$/.test(url))
          st.pictures.set(id, url);
      }
    const touched = [];
    if (Array.isArray(f.forms)) for (const fd of f.forms) touched.push(applyForm(fd));
    if (Array.isArray(f.closed))
      for (const id of f.closed) {
        const form = st.forms.get(id);
        if (form) form.el.hidden = true;
      }
    const before = st.stack[st.stack.length - 1];
    if (Array.isArray(f.stack)) st.stack = f.stack.filter((id) => st.forms.has(id));
    const activeChanged = st.stack[st.stack.length - 1] !== before;
    if (activeChanged) {
      autoFocused = null;
      // A window the visit shows comes to the front, over the demonstration.
      if (before !== undefined) raiseDemo(false);
    }
    if ('focus' in f) st.focus = f.focus;
    if ('message' in f) st.message = f.message;
    layout();
    // Text is measured once the windows are placed: a hidden window has no size.
    for (const t of touched) finishForm(t.form, t.changed);
    renderMessage();
    applyFocus(activeChanged);
    refreshOpenList();
  }

  function applyForm(fd) {
    let form = st.forms.get(fd.id);
    if (!form) {
      form = makeForm(fd.id);
      st.forms.set(fd.id, form);
    }
    const d = {...form.d};
    for (const [k, v] of Object.entries(fd)) if (k !== 'controls' && k !== 'removed') d[k] = v;
    form.d = d;
    const changed = [];
    if (Array.isArray(fd.removed))
      for (const id of fd.removed) {
        const el = form.els.get(id);
        if (el) el.remove();
        form.els.delete(id);
        form.controls.delete(id);
      }
    if (fd.controls && typeof fd.controls === 'object')
      for (const [id, c] of Object.entries(fd.controls)) {
        form.controls.set(id, c);
        changed.push(id);
      }
    for (const id of changed) renderControl(form, id);
    // Parents only once every new control has its element: a frame may come after its children.
    for (const id of changed) placeControl(form, id);
    renderFormChrome(form);
    return {form, changed};
  }

  function finishForm(form, changed) {
    // A line follows its own members and the boxes it lies in and is clipped to; the graphs
    // hold thousands of lines, so the others are left as they are.
    const moved = new Set(changed);
    for (const [id, c] of form.controls)
      if (c.k === 'line' && (moved.has(id) || moved.has(c.clip) || moved.has(c.p)))
        renderLine(form, id);
    fitTexts(form, changed);
  }

  function makeForm(id) {
    const el = document.createElement('section');
    el.className = 'window';
    const bar = document.createElement('div');
    bar.className = 'caption';
    const title = document.createElement('span');
    title.className = 'title';
    title.id = 'title-' + id;
    const close = document.createElement('button');
    close.type = 'button';
    close.className = 'close';
    close.setAttribute('aria-label', say('Page.Close'));
    close.textContent = '\u00d7';
    close.tabIndex = -1;
    close.addEventListener('mousedown', (e) => e.preventDefault());
    close.addEventListener('click', () => send({t: 'close', f: id}));
    bar.append(title, close);
    const client = document.createElement('div');
    client.className = 'client';
    el.append(bar, client);
    el.setAttribute('role', 'dialog');
    el.setAttribute('aria-labelledby', title.id);
    el.hidden = true;
    desk.append(el);
    return {id, d: {}, controls: new Map(), els: new Map(), el, bar, title, close, client};
  }

  function renderFormChrome(form) {
    const d = form.d;
    form.el.dataset.form = d.name || '';
    form.title.textContent = d.caption || '';
    form.client.style.background = colour(d.back, '#f0f0f0');
    const border = d.border || 'none';
    form.bar.hidden = border === 'none';
    form.bar.classList.toggle('tool', border === 'tool');
    form.close.hidden = !d.controlBox;
    form.el.classList.toggle('borderless', border === 'none');
  }

  // ---- geometry ----------------------------------------------------------------------------

  // Border and line widths are pixels of the design, scaled with the window to whole screen
  // pixels. In a shrunk window they round up from a quarter pixel: the desktop draws them at
  // their design width, and the tank's 3-pixel outline shrunk to 2.4 would look thin beside it.
  function strokeWidth(designPx) {
    const screen = Math.round(designPx * scale + (scale < 1 ? 0.25 : 0));
    return Math.max(1, screen) / scale;
  }

  // Each width in use is a custom property of the desk, so a new scale sets a few properties
  // instead of touching the thousands of lines of the graphs.
  const strokes = new Set();
  function strokeOf(designPx) {
    const w = Math.max(0, Math.round(Number(designPx) || 0));
    if (!strokes.has(w)) {
      strokes.add(w);
      desk.style.setProperty('--stroke-' + w, strokeWidth(w) + 'px');
    }
    return `var(--stroke-${w})`;
  }
  function restroke() {
    for (const w of strokes) desk.style.setProperty('--stroke-' + w, strokeWidth(w) + 'px');
  }

  // A shape's outline lies inside its box, as the desktop draws it. A shadow rather than a
  // border: browsers round a border's width down to whole pixels before the window's scale.
  function outline(c) {
    const w = Math.max(0, Math.round(Number(c.bw) || 0));
    return w > 0 ? `inset 0 0 0 ${strokeOf(w)} ${colour(c.bc, '#000000')}` : 'none';
  }

  const px = (twips) => (Number(twips) || 0) / TWIPS_PER_PX;

  // The client area as the desktop lays it out: the design's outer size less a typical frame,
  // and never smaller than the controls with a margin like the one at their left and top.
  function clientSize(form) {
    const d = form.d;
    let w = px(d.w);
    let h = px(d.h);
    if ((d.border || 'none') !== 'none') {
      w = Math.max(1, w - 16);
      h = Math.max(1, h - 38);
    }
    let right = 0;
    let bottom = 0;
    let left = 1e9;
    let top = 1e9;
    for (const c of form.controls.values()) {
      if (c.p || !c.v || c.k === 'line') continue;
      right = Math.max(right, c.x + c.w);
      bottom = Math.max(bottom, c.y + c.h);
      left = Math.min(left, c.x);
      top = Math.min(top, c.y);
    }
    const margin = (v) => Math.min(Math.max(v, 0), 120);
    if (right > 0) w = Math.max(w, px(right + margin(left)));
    if (bottom > 0) h = Math.max(h, px(bottom + margin(top)));
    return {w: Math.round(w), h: Math.round(h)};
  }

  function chromeOf(form) {
    const border = form.d.border || 'none';
    if (border === 'none') return {w: 0, h: 0};
    return {w: 2, h: (border === 'tool' ? TOOL_CAPTION_PX : CAPTION_PX) + 2};
  }

  function layout() {
    const shown = st.stack.map((id) => st.forms.get(id)).filter(Boolean);
    const vw = document.documentElement.clientWidth || window.innerWidth;
    const vh = document.documentElement.clientHeight || window.innerHeight;
    let needW = 1;
    let needH = 1;
    const sizes = new Map();
    for (const form of shown) {
      const client = clientSize(form);
      const chrome = chromeOf(form);
      const outer = {w: client.w + chrome.w, h: client.h + chrome.h};
      sizes.set(form, {client, chrome, outer});
      needW = Math.max(needW, outer.w);
      needH = Math.max(needH, outer.h);
    }
    const before = scale;
    scale = Math.max(MIN_SCALE, Math.min(MAX_SCALE, vw / needW, vh / needH));
    // Below the smallest scale the page scrolls rather than shrinking text further.
    const areaW = Math.max(vw, Math.ceil(needW * scale));
    const areaH = Math.max(vh, Math.ceil(needH * scale));
    desk.style.width = areaW + 'px';
    desk.style.height = areaH + 'px';

    const rects = new Map();
    let topModal = -1;
    shown.forEach((form, i) => {
      if (form.d.modal) topModal = i;
    });
    const active = shown[shown.length - 1];
    for (const form of st.forms.values()) if (!shown.includes(form)) form.el.hidden = true;
    shown.forEach((form, i) => {
      const {client, chrome, outer} = sizes.get(form);
      let w = outer.w;
      let h = outer.h;
      let x;
      let y;
      if (form.d.maximized) {
        w = Math.max(outer.w, areaW / scale);
        h = Math.max(outer.h, areaH / scale);
        x = 0;
        y = 0;
      } else {
        const sw = w * scale;
        const sh = h * scale;
        const owner = i > 0 ? rects.get(shown[i - 1]) : null;
        if (form.d.center === 'screen' || (form.d.center === 'owner' && !owner)) {
          x = (areaW - sw) / 2;
          y = (areaH - sh) / 2;
        } else if (form.d.center === 'owner') {
          x = owner.x + (owner.w - sw) / 2;
          y = owner.y + (owner.h - sh) / 2;
        } else {
          x = px(form.d.left) * scale;
          y = px(form.d.top) * scale;
        }
        // Never partly off the page, wherever the design or the owner puts it.
        x = Math.min(Math.max(0, x), Math.max(0, areaW - sw));
        y = Math.min(Math.max(0, y), Math.max(0, areaH - sh));
      }
      rects.set(form, {x, y, w: w * scale, h: h * scale});
      const s = form.el.style;
      s.left = Math.round(x) + 'px';
      s.top = Math.round(y) + 'px';
      s.width = w + 'px';
      s.height = h + 'px';
      s.transform = 'scale(' + scale + ')';
      s.zIndex = String(10 + 2 * i);
      form.client.style.width = w - chrome.w + 'px';
      form.client.style.height = h - chrome.h + 'px';
      form.el.hidden = false;
      form.el.classList.toggle('active', form === active && !st.message);
      form.el.setAttribute('aria-modal', form.d.modal ? 'true' : 'false');
      // Only the active form takes input (the visit refuses the rest); a message box takes it all.
      form.el.inert = form !== active || !!st.message;
      void client;
    });
    let back = desk.querySelector('.backdrop');
    if (topModal > 0) {
      if (!back) {
        back = document.createElement('div');
        back.className = 'backdrop';
        desk.append(back);
      }
      back.style.zIndex = String(10 + 2 * topModal - 1);
    } else if (back) {
      back.remove();
    }
    if (active) document.title = active.d.caption || 'Ventora';
    if (scale !== before) restroke();
  }

  window.addEventListener('resize', () => {
    layout();
    closeList();
  });

  // ---- controls ----------------------------------------------------------------------------

  function colour(v, fallback) {
    return typeof v === 'string' && /^#[0-9a-fA-F]{6}$/.test(v) ? v : fallback;
  }

  // A disabled box still shows what it holds (the allowed ranges are disabled boxes): its text
  // stays dark, only a little towards the back colour, so it reads on any back colour.
  function disabledText(fore, back) {
    const part = (v, k) => parseInt(v.slice(1 + 2 * k, 3 + 2 * k), 16);
    let out = '#';
    for (let k = 0; k < 3; k++)
      out += Math.floor((part(fore, k) * 7 + part(back, k) * 3) / 10)
        .toString(16)
        .padStart(2, '0');
    return out;
  }

  function withoutMnemonic(s) {
    return String(s || '').replace(/&(&?)/g, (m, amp) => amp);
  }

  function fontFamily(name) {
    const n = String(name || '').toLowerCase();
    if (n.includes('times') || (n.includes('serif') && !n.includes('sans')))
      return '"Liberation Serif", "Times New Roman", Times, serif';
    if (n.includes('courier') || n.includes('mono') || n.includes('consol'))
      return '"Liberation Mono", "Courier New", Courier, monospace';
    return '"Liberation Sans", Arial, Helvetica, sans-serif';
  }

  function applyFont(el, font) {
    const f = font || {};
    const size = ((Number(f.s) || 8.25) * 4) / 3;
    el.style.fontFamily = fontFamily(f.n);
    el.style.fontSize = size.toFixed(2) + 'px';
    el.style.fontWeight = f.b ? 'bold' : 'normal';
    el.style.fontStyle = f.i ? 'italic' : 'normal';
    el.dataset.fontPx = size.toFixed(2);
  }

  const TAG = {
    label: 'div',
    text: 'input',
    button: 'button',
    combo: 'div',
    option: 'label',
    frame: 'div',
    picture: 'div',
    line: 'svg',
    shape: 'div',
  };

  function createElementFor(form, id, c) {
    let el;
    switch (c.k) {
      case 'text':
        el = document.createElement(c.multi ? 'textarea' : 'input');
        if (!c.multi) el.type = c.pw ? 'password' : 'text';
        el.spellcheck = false;
        el.autocomplete = 'off';
        el.setAttribute('autocapitalize', 'off');
        el.setAttribute('autocorrect', 'off');
        attachBox(form, id, el);
        break;
      case 'combo': {
        el = document.createElement('div');
        const input = document.createElement('input');
        input.type = 'text';
        input.className = 'combo-input';
        input.spellcheck = false;
        input.autocomplete = 'off';
        input.setAttribute('role', 'combobox');
        input.setAttribute('aria-expanded', 'false');
        input.setAttribute('aria-autocomplete', 'none');
        const drop = document.createElement('button');
        drop.type = 'button';
        drop.className = 'combo-drop';
        drop.tabIndex = -1;
        drop.setAttribute('aria-label', say('Page.ShowList'));
        drop.addEventListener('mousedown', (e) => e.preventDefault());
        drop.addEventListener('click', () => {
          if (openList && openList.id === id) closeList();
          else showList(form, id);
        });
        el.append(input, drop);
        attachBox(form, id, input);
        break;
      }
      case 'button':
        el = document.createElement('button');
        el.type = 'button';
        el.addEventListener('mousedown', (e) => e.preventDefault());
        el.addEventListener('click', (e) => {
          e.preventDefault();
          send({t: 'click', c: id});
        });
        attachKeyTarget(form, id, el);
        break;
      case 'option': {
        el = document.createElement('label');
        const radio = document.createElement('input');
        radio.type = 'radio';
        const span = document.createElement('span');
        el.append(radio, span);
        el.addEventListener('mousedown', (e) => e.preventDefault());
        el.addEventListener('click', (e) => {
          // The visit selects the option; the next frame shows it.
          e.preventDefault();
          if (e.target === el || e.target === span || e.target === radio) send({t: 'click', c: id});
        });
        attachKeyTarget(form, id, radio);
        break;
      }
      case 'line':
        el = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
        el.append(document.createElementNS('http://www.w3.org/2000/svg', 'line'));
        el.setAttribute('aria-hidden', 'true');
        break;
      case 'picture': {
        el = document.createElement('div');
        el.setAttribute('role', 'img');
        el.tabIndex = -1;
        // A background, not an <img>: the picture is clipped to the box as on the desktop and
        // never makes the box scroll.
        const img = document.createElement('div');
        img.className = 'pic';
        const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
        svg.setAttribute('class', 'drawn');
        el.append(img, svg);
        el.addEventListener('click', () => send({t: 'click', c: id}));
        el.dataset.c = id;
        el.addEventListener('focus', () => focusedByPerson(id));
        break;
      }
      case 'frame': {
        el = document.createElement('div');
        el.setAttribute('role', 'group');
        const outline = document.createElement('div');
        outline.className = 'frame-outline';
        const legend = document.createElement('span');
        legend.className = 'frame-caption';
        el.append(outline, legend);
        el.addEventListener('click', (e) => {
          if (e.target === el || e.target === outline || e.target === legend)
            send({t: 'click', c: id});
        });
        break;
      }
      case 'label':
        el = document.createElement('div');
        el.append(document.createElement('span'));
        el.addEventListener('click', () => send({t: 'click', c: id}));
        break;
      default:
        el = document.createElement('div');
        break;
    }
    el.classList.add('ctl', 'k-' + c.k);
    el.dataset.kind = c.k;
    return el;
  }

  function renderControl(form, id) {
    const c = form.controls.get(id);
    let el = form.els.get(id);
    if (el && el.dataset.kind === c.k && (c.k !== 'text' || el.dataset.multi === String(!!c.multi)))
      updateElement(form, id, c, el);
    else {
      if (el) el.remove();
      el = createElementFor(form, id, c);
      if (c.k === 'text') el.dataset.multi = String(!!c.multi);
      form.els.set(id, el);
      updateElement(form, id, c, el);
    }
  }

  function placeControl(form, id) {
    const c = form.controls.get(id);
    const el = form.els.get(id);
    if (!c || !el) return;
    const parent = (c.p && form.els.get(c.p)) || form.client;
    if (el.parentNode !== parent) parent.append(el);
  }

  function setBox(el, c) {
    const s = el.style;
    s.left = px(c.x) + 'px';
    s.top = px(c.y) + 'px';
    s.width = Math.max(0, px(c.w)) + 'px';
    s.height = Math.max(0, px(c.h)) + 'px';
  }

  function updateElement(form, id, c, el) {
    // The attribute, not the property: a line is an SVG element, which has no `hidden` property.
    el.toggleAttribute('hidden', !c.v);
    el.dataset.name = c.n;
    el.dataset.index = String(c.i);
    const widget = ['text', 'combo', 'button', 'option'].includes(c.k);
    el.style.zIndex = String((Number(c.z) || 0) + (widget ? WIDGET_LAYER : 0));
    if (c.tip) el.title = c.tip;
    else el.removeAttribute('title');
    if (c.k !== 'line') setBox(el, c);
    if (c.k !== 'line' && c.k !== 'shape') applyFont(el, c.font);
    const fg = colour(c.fg, '#000000');
    const bg = colour(c.bg, '#f0f0f0');
    const access = c.tip || c.n;
    switch (c.k) {
      case 'label': {
        const span = el.firstChild;
        const text = withoutMnemonic(c.cap).replace(/\r/g, '');
        if (span.textContent !== text) span.textContent = text;
        el.style.color = fg;
        el.style.background = c.tr ? 'transparent' : bg;
        el.classList.toggle('bordered', !!c.bd);
        el.classList.toggle('nowrap', !c.ww);
        el.style.textAlign = c.al || 'left';
        el.classList.toggle('middle', c.al === 'center' && (!c.tr || !!c.bd));
        break;
      }
      case 'text':
        el.style.color = c.e ? fg : disabledText(fg, colour(c.bg, '#ffffff'));
        el.style.background = colour(c.bg, '#ffffff');
        el.classList.toggle('bordered', !!c.bd);
        // Text boxes keep their text at the left whatever the design's alignment, as the
        // desktop's edit boxes do: a value being typed starts where the caret is put.
        el.style.textAlign = 'left';
        el.disabled = !c.e;
        el.setAttribute('aria-label', access);
        el.dataset.c = id;
        if (c.multi) el.style.overflowY = c.vs ? 'scroll' : 'hidden';
        else el.type = c.pw ? 'password' : 'text';
        showText(el, c, !!c.multi);
        break;
      case 'combo': {
        const input = el.firstChild;
        input.style.color = fg;
        el.style.background = colour(c.bg, '#ffffff');
        input.disabled = !c.e;
        el.lastChild.disabled = !c.e;
        el.classList.toggle('bordered', !!c.bd);
        input.setAttribute('aria-label', access);
        input.dataset.c = id;
        showText(input, c, false);
        break;
      }
      case 'button': {
        const text = withoutMnemonic(c.cap);
        if (el.textContent !== text) el.textContent = text;
        el.style.color = fg;
        el.style.background = bg;
        el.disabled = !c.e;
        el.classList.toggle('default', !!c.def);
        el.dataset.c = id;
        break;
      }
      case 'option': {
        const radio = el.firstChild;
        radio.checked = !!c.val;
        radio.disabled = !c.e;
        radio.dataset.c = id;
        el.lastChild.textContent = withoutMnemonic(c.cap);
        el.style.color = fg;
        el.style.background = c.tr ? 'transparent' : bg;
        el.classList.toggle('disabled', !c.e);
        break;
      }
      case 'frame':
        el.style.color = fg;
        el.style.background = bg;
        el.lastChild.textContent = withoutMnemonic(c.cap);
        el.lastChild.style.background = bg;
        el.lastChild.hidden = !c.cap;
        el.setAttribute('aria-label', withoutMnemonic(c.cap) || c.n);
        break;
      case 'picture':
        renderPicture(el, c);
        el.setAttribute('aria-label', access);
        break;
      case 'shape': {
        const s = el.style;
        s.boxShadow = outline(c);
        s.background = c.fill ? colour(c.fc, '#000000') : 'transparent';
        break;
      }
      default:
        break;
    }
  }

  function renderPicture(el, c) {
    el.style.background = colour(c.bg, '#f0f0f0');
    el.classList.toggle('bordered', !!c.bd);
    const img = el.firstChild;
    const url = c.pic ? st.pictures.get(c.pic) : null;
    if (url) {
      if (img.dataset.pic !== c.pic || img.hidden) img.style.backgroundImage = 'url("' + url + '")';
      img.dataset.pic = c.pic;
      img.hidden = false;
    } else {
      img.style.backgroundImage = '';
      img.dataset.pic = '';
      img.hidden = true;
    }
    const svg = el.lastChild;
    // The drawn boxes are placed from the inside of the border, as the picture is: the drawing
    // spans the box less its border, one pixel each side.
    const edge = c.bd ? 2 * TWIPS_PER_PX : 0;
    const w = Math.max(1, (Number(c.w) || 0) - edge);
    const h = Math.max(1, (Number(c.h) || 0) - edge);
    svg.setAttribute('viewBox', `0 0 ${w} ${h}`);
    svg.setAttribute('preserveAspectRatio', 'none');
    const boxes = Array.isArray(c.draw) ? c.draw : [];
    const ns = 'http://www.w3.org/2000/svg';
    while (svg.childNodes.length > boxes.length) svg.lastChild.remove();
    boxes.forEach((b, k) => {
      let r = svg.childNodes[k];
      if (!r) {
        r = document.createElementNS(ns, 'rect');
        r.setAttribute('shape-rendering', 'crispEdges');
        svg.append(r);
      }
      const [x1, y1, x2, y2, fill] = b;
      r.setAttribute('x', String(Math.min(x1, x2)));
      r.setAttribute('y', String(Math.min(y1, y2)));
      r.setAttribute('width', String(Math.abs(x2 - x1)));
      r.setAttribute('height', String(Math.abs(y2 - y1)));
      r.setAttribute('fill', colour(fill, '#000000'));
    });
  }

  // The box of a control in the coordinates of the form's client area.
  function formRect(form, id) {
    let x = 0;
    let y = 0;
    let c = form.controls.get(id);
    if (!c) return null;
    const r = {w: px(c.w), h: px(c.h)};
    for (let depth = 0; c && depth < 16; depth++) {
      x += px(c.x);
      y += px(c.y);
      c = c.p ? form.controls.get(c.p) : null;
    }
    r.x = x;
    r.y = y;
    return r;
  }

  function renderLine(form, id) {
    const c = form.controls.get(id);
    const el = form.els.get(id);
    if (!c || !el) return;
    const w = Math.max(1, Math.round(Number(c.bw) || 1));
    // The desktop's lines take in both of their end pixels: half a pixel more at each end, so
    // that a graph's segments meet without a gap where one ends and the next begins.
    const length = Math.hypot(c.x2 - c.x1, c.y2 - c.y1) / TWIPS_PER_PX || 0;
    const ex = length > 0 ? (px(c.x2 - c.x1) / length) * 0.5 : 0;
    const ey = length > 0 ? (px(c.y2 - c.y1) / length) * 0.5 : 0;
    const x1 = px(c.x1) - ex;
    const y1 = px(c.y1) - ey;
    const x2 = px(c.x2) + ex;
    const y2 = px(c.y2) + ey;
    // Room for the widest the line is drawn: rounded up, at the smallest scale.
    const pad = w + 2;
    const left = Math.min(x1, x2) - pad;
    const top = Math.min(y1, y2) - pad;
    const width = Math.abs(x2 - x1) + 2 * pad;
    const height = Math.abs(y2 - y1) + 2 * pad;
    const s = el.style;
    s.left = left + 'px';
    s.top = top + 'px';
    s.width = width + 'px';
    s.height = height + 'px';
    el.setAttribute('viewBox', `0 0 ${width} ${height}`);
    const line = el.firstChild;
    // A one-pixel line drawn on the pixel centre stays one pixel wide.
    const half = w % 2 ? 0.5 : 0;
    const flat = Math.abs(x2 - x1) >= Math.abs(y2 - y1);
    line.setAttribute('x1', String(x1 - left + (flat ? 0 : half)));
    line.setAttribute('y1', String(y1 - top + (flat ? half : 0)));
    line.setAttribute('x2', String(x2 - left + (flat ? 0 : half)));
    line.setAttribute('y2', String(y2 - top + (flat ? half : 0)));
    line.setAttribute('stroke', colour(c.bc, '#000000'));
    line.style.strokeWidth = strokeOf(w);
    // A line of no length is a dot on the desktop, and nothing at all with the usual flat ends.
    line.setAttribute('stroke-linecap', length > 0 ? 'butt' : 'square');
    line.setAttribute('shape-rendering', 'crispEdges');
    el.toggleAttribute('hidden', !c.v);
    el.style.zIndex = String(Number(c.z) || 0);
    el.dataset.name = c.n;
    el.dataset.index = String(c.i);
    let clip = 'none';
    if (c.clip) {
      // The clipping box and the line's own parent, both in form coordinates.
      const box = formRect(form, c.clip);
      const base = c.p ? formRect(form, c.p) : {x: 0, y: 0};
      if (box) {
        const bx = box.x - base.x - left;
        const by = box.y - base.y - top;
        const rgt = width - (bx + box.w);
        const btm = height - (by + box.h);
        clip = `inset(${Math.max(0, by)}px ${Math.max(0, rgt)}px ${Math.max(0, btm)}px ${Math.max(0, bx)}px)`;
        if (by >= height || bx >= width || rgt >= width || btm >= height) clip = 'inset(50%)';
      }
    }
    if (s.clipPath !== clip) s.clipPath = clip;
  }

  // Text that does not fit its box takes the room below the box first, down to the next control
  // under it, and is then drawn a little smaller, down to four fifths of its designed size, as
  // on the desktop; what still does not fit runs on below the box.
  function fitTexts(form, changed) {
    const items = [];
    for (const id of changed) {
      const c = form.controls.get(id);
      if (!c || !c.v || (c.k !== 'label' && c.k !== 'button')) continue;
      const el = form.els.get(id);
      if (!el || el.hidden) continue;
      el.style.fontSize = el.dataset.fontPx + 'px';
      el.style.height = Math.max(0, px(c.h)) + 'px';
      el.classList.remove('overflowing');
      items.push({id, c, el});
    }
    if (!items.length || form.el.hidden) return;
    for (const {id, c, el} of items.filter((item) => overflows(item.el))) {
      const base = Number(el.dataset.fontPx);
      const designed = Math.max(0, px(c.h));
      const room = c.k === 'label' ? roomBelow(form, id) : designed;
      let fits = false;
      for (let step = 0; step <= 8 && !fits; step++) {
        if (step > 0) el.style.fontSize = (base * (1 - 0.025 * step)).toFixed(2) + 'px';
        el.style.height = designed + 'px';
        fits = !overflows(el);
        if (!fits && room > designed) {
          const edge = el.offsetHeight - el.clientHeight;
          el.style.height = Math.min(room, Math.max(designed, el.scrollHeight + edge)) + 'px';
          fits = !overflows(el);
        }
      }
      if (!fits) el.classList.add('overflowing');
    }
  }

  // The box a control covers in the form's client area; a line's with its width around it.
  function boundsOf(form, id) {
    const c = form.controls.get(id);
    if (c.k !== 'line') return formRect(form, id);
    const base = c.p ? formRect(form, c.p) : {x: 0, y: 0};
    const w = Math.max(1, Number(c.bw) || 1) + 1;
    return {
      x: (base ? base.x : 0) + Math.min(px(c.x1), px(c.x2)) - w,
      y: (base ? base.y : 0) + Math.min(px(c.y1), px(c.y2)) - w,
      w: Math.abs(px(c.x2) - px(c.x1)) + 2 * w,
      h: Math.abs(px(c.y2) - px(c.y1)) + 2 * w,
    };
  }

  // The height a label may take: down to the first control shown below it that it would run
  // into, or to the bottom of its frame or of the window. Neighbours the design lets overlap it
  // do not count.
  function roomBelow(form, id) {
    const c = form.controls.get(id);
    const r = formRect(form, id);
    const bottom = r.y + r.h;
    const holder = c.p ? formRect(form, c.p) : null;
    let limit = holder ? holder.y + holder.h : form.client.clientHeight;
    const ancestors = new Set();
    for (let a = c.p, depth = 0; a && depth < 16; depth++) {
      ancestors.add(a);
      a = form.controls.get(a) ? form.controls.get(a).p : null;
    }
    for (const [other, o] of form.controls) {
      if (other === id || ancestors.has(other) || !shownInForm(form, o)) continue;
      const b = boundsOf(form, other);
      if (!b || b.x + b.w <= r.x || b.x >= r.x + r.w) continue;
      if (b.y >= bottom - 2) limit = Math.min(limit, b.y);
    }
    return Math.max(limit, bottom) - r.y;
  }

  function overflows(el) {
    return el.scrollHeight > el.clientHeight + 1 || el.scrollWidth > el.clientWidth + 1;
  }

  // ---- text boxes --------------------------------------------------------------------------

  // The visit counts characters (code points) and keeps a line break as CR LF; a textarea holds
  // it as one LF and a single-line input drops it. These map between the two.
  function domFor(text, multi) {
    const t = String(text || '');
    return multi ? t.replace(/\r\n?/g, '\n') : t.replace(/[\r\n]/g, '');
  }
  function modelToDom(text, at, multi) {
    const cps = Array.from(String(text || ''));
    let dom = 0;
    for (let k = 0; k < Math.min(at, cps.length); k++) dom += domWidth(cps, k, multi);
    return dom;
  }
  function domToModel(text, dom, multi) {
    const cps = Array.from(String(text || ''));
    let d = 0;
    let k = 0;
    // A position before a line break stays before its CR, which the page does not hold.
    while (k < cps.length && d < dom) d += domWidth(cps, k++, multi);
    return k;
  }
  function domWidth(cps, k, multi) {
    const ch = cps[k];
    if (ch === '\r') return multi && cps[k + 1] !== '\n' ? 1 : 0;
    if (ch === '\n') return multi ? 1 : 0;
    return ch.length;
  }

  function showText(el, c, multi) {
    if (composing === el) return;
    const want = domFor(c.text, multi);
    if (el.value !== want) el.value = want;
    const sel = Array.isArray(c.sel) ? c.sel : [0, 0];
    const a = modelToDom(c.text, sel[0], multi);
    const b = modelToDom(c.text, sel[0] + Math.max(0, sel[1]), multi);
    if (el.selectionStart !== a || el.selectionEnd !== b) {
      try {
        el.setSelectionRange(a, b);
      } catch (e) {
        /* a password box in some browsers */
      }
    }
  }

  function boxSelection(el, c) {
    const multi = el.tagName === 'TEXTAREA';
    const s = domToModel(c.text, el.selectionStart || 0, multi);
    const e = domToModel(c.text, el.selectionEnd || 0, multi);
    return [s, Math.max(0, e - s)];
  }

  function controlOf(el) {
    const id = el && el.dataset ? el.dataset.c : null;
    if (!id) return null;
    for (const form of st.forms.values()) {
      const c = form.controls.get(id);
      if (c) return {form, id, c};
    }
    return null;
  }

  function reportCaret(el) {
    const found = controlOf(el);
    if (!found || composing === el) return;
    const {id, c} = found;
    if (c.k !== 'text' && c.k !== 'combo') return;
    const sel = boxSelection(el, c);
    const old = Array.isArray(c.sel) ? c.sel : [0, 0];
    if (sel[0] === old[0] && sel[1] === old[1]) return;
    c.sel = sel;
    send({t: 'caret', c: id, sel});
  }

  // Characters taken away: the selection, or one character (or word) beside the caret.
  function removal(el, c, forward, word) {
    const cps = Array.from(String(c.text || ''));
    let [s, l] = boxSelection(el, c);
    if (l === 0) {
      if (forward) {
        if (s >= cps.length) return null;
        let e = s + 1;
        if (cps[s] === '\r' && cps[s + 1] === '\n') e++;
        if (word) while (e < cps.length && !/\s/.test(cps[e])) e++;
        l = e - s;
      } else {
        if (s === 0) return null;
        let b = s - 1;
        if (cps[b] === '\n' && cps[b - 1] === '\r') b--;
        if (word) {
          while (b > 0 && /\s/.test(cps[b])) b--;
          while (b > 0 && !/\s/.test(cps[b - 1])) b--;
        }
        l = s - b;
        s = b;
      }
    }
    cps.splice(s, l);
    return {text: cps.join(''), sel: [s, 0]};
  }

  function sendEdit(id, r) {
    if (r) send({t: 'edit', c: id, text: r.text, sel: r.sel});
  }

  function attachBox(form, id, el) {
    el.addEventListener('focus', () => focusedByPerson(id));
    for (const type of ['keyup', 'mouseup', 'select'])
      el.addEventListener(type, () => reportCaret(el));
    el.addEventListener('paste', (e) => {
      e.preventDefault();
      const text = e.clipboardData ? e.clipboardData.getData('text/plain') : '';
      if (text) send({t: 'paste', c: id, text: Array.from(text).slice(0, PASTE_LIMIT).join('')});
    });
    el.addEventListener('drop', (e) => {
      e.preventDefault();
      const text = e.dataTransfer ? e.dataTransfer.getData('text/plain') : '';
      if (text) send({t: 'paste', c: id, text: Array.from(text).slice(0, PASTE_LIMIT).join('')});
    });
    el.addEventListener('cut', (e) => {
      e.preventDefault();
      const found = controlOf(el);
      if (!found) return;
      const [s, l] = boxSelection(el, found.c);
      if (l === 0) return;
      if (e.clipboardData && !(found.c.pw || el.type === 'password'))
        e.clipboardData.setData(
          'text/plain',
          Array.from(String(found.c.text || ''))
            .slice(s, s + l)
            .join(''),
        );
      sendEdit(id, removal(el, found.c, false, false));
    });
    // The shown text only ever changes by a frame: whatever the browser would type itself is
    // held back, except an input method's unfinished text, which is sent when it is committed.
    el.addEventListener('beforeinput', (e) => {
      if (e.inputType === 'insertCompositionText') return;
      e.preventDefault();
      // Keyboards that report no key (on-screen ones, some input tools) still say what they
      // type: it goes as the keys it stands for.
      if (composing === el) return;
      if (e.inputType === 'insertText' && e.data) {
        const cps = Array.from(e.data);
        if (cps.length === 1) send({t: 'key', c: id, code: cps[0].codePointAt(0)});
        else send({t: 'paste', c: id, text: cps.slice(0, PASTE_LIMIT).join('')});
      } else if (e.inputType === 'insertLineBreak' || e.inputType === 'insertParagraph') {
        send({t: 'key', c: id, code: 13});
      }
    });
    el.addEventListener('compositionstart', () => {
      composing = el;
    });
    el.addEventListener('compositionend', (e) => {
      composing = null;
      const found = controlOf(el);
      if (!found) return;
      if (e.data) send({t: 'paste', c: id, text: Array.from(e.data).slice(0, PASTE_LIMIT).join('')});
      showText(el, found.c, el.tagName === 'TEXTAREA');
    });
    el.addEventListener('keydown', (e) => boxKey(e, el, id));
  }

  function attachKeyTarget(form, id, el) {
    el.dataset.c = id;
    el.addEventListener('focus', () => focusedByPerson(id));
    el.addEventListener('keydown', (e) => buttonKey(e, el, id));
    el.addEventListener('keyup', (e) => {
      if (e.key === ' ' || e.key === 'Enter') e.preventDefault();
    });
  }

  // The character a key types, as the desktop reads it; 0 for none.
  function keyCode(e) {
    if (e.isComposing) return 0;
    if (e.code === 'NumpadDecimal' && (e.key === ',' || e.key === '.')) return 46;
    switch (e.key) {
      case 'Enter':
        return 13;
      case 'Backspace':
        return 8;
      case 'Escape':
        return 27;
      default:
        break;
    }
    // AltGr arrives as Ctrl+Alt on some systems and types a character.
    const altGr = e.ctrlKey && e.altKey;
    if ((e.ctrlKey || e.altKey || e.metaKey) && !altGr) return 0;
    const cps = Array.from(e.key || '');
    if (cps.length !== 1) return 0;
    const cp = cps[0].codePointAt(0);
    return cp >= 32 && cp !== 127 ? cp : 0;
  }

  function isCtrlX(e) {
    return (e.ctrlKey || e.metaKey) && !e.altKey && (e.key === 'x' || e.key === 'X');
  }

  function boxKey(e, el, id) {
    if (e.isComposing || e.keyCode === 229) return;
    const found = controlOf(el);
    if (!found) return;
    const c = found.c;
    if (openList && openList.id === id && listKey(e)) return;
    if (c.k === 'combo' && !e.ctrlKey && !e.metaKey) {
      if ((e.altKey && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) || e.key === 'F4') {
        e.preventDefault();
        showList(found.form, id);
        return;
      }
      if (!e.altKey && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
        e.preventDefault();
        const items = Array.isArray(c.items) ? c.items : [];
        const li = typeof c.li === 'number' ? c.li : -1;
        const next = e.key === 'ArrowDown' ? li + 1 : li - 1;
        if (next >= 0 && next < items.length) send({t: 'choose', c: id, i: next});
        return;
      }
    }
    if (e.key === 'Tab' || isCtrlX(e)) return; // the page's own handler
    if (e.key === 'Delete' || (e.key === 'Backspace' && !e.altKey)) {
      e.preventDefault();
      const word = e.ctrlKey || e.altKey;
      const [, l] = boxSelection(el, c);
      if (e.key === 'Backspace' && l === 0 && !word) send({t: 'key', c: id, code: 8});
      else sendEdit(id, removal(el, c, e.key === 'Delete', word));
      return;
    }
    if ((e.ctrlKey || e.metaKey) && !e.altKey && /^[zy]$/i.test(e.key)) {
      e.preventDefault(); // undo would bring back a text the visit no longer holds
      return;
    }
    const code = keyCode(e);
    if (code) {
      e.preventDefault();
      send({t: 'key', c: id, code});
      return;
    }
    // Caret keys move the caret in the page first; the visit hears where it went.
    setTimeout(() => reportCaret(el), 0);
  }

  function buttonKey(e, el, id) {
    if (e.key === 'Tab' || isCtrlX(e)) return;
    if (e.key.startsWith('Arrow')) {
      e.preventDefault();
      return;
    }
    const code = keyCode(e);
    if (!code) return;
    e.preventDefault();
    send({t: 'key', c: id, code});
    // Space selects an option button, after the key has been through the form's handler.
    const found = controlOf(el);
    if (code === 32 && found && found.c.k === 'option') send({t: 'click', c: id});
  }

  // ---- focus -------------------------------------------------------------------------------

  // A focus move the page has sent and the visit has not yet shown: frames made before the
  // visit read it still name the old control, and must not pull the focus (and the keys typed
  // after it) back there.
  const FOCUS_WAIT_MS = 1500;
  let pending = null; // {id, until}
  let pendingTimer = 0;

  function sendFocus(id) {
    pending = {id, until: performance.now() + FOCUS_WAIT_MS};
    clearTimeout(pendingTimer);
    // Should the visit keep the focus where it was (Validate), the page follows it then.
    pendingTimer = setTimeout(() => applyFocus(), FOCUS_WAIT_MS + 20);
    send({t: 'focus', c: id});
  }

  function currentFocus() {
    return pending ? pending.id : st.focus;
  }
  let autoFocused = null; // the form whose first control was given the focus by the page

  function focusedByPerson(id) {
    if (programmaticFocus) return;
    if (id === currentFocus()) return;
    sendFocus(id);
  }

  function focusTarget(form, id) {
    const el = form.els.get(id);
    if (!el) return null;
    const c = form.controls.get(id);
    if (c.k === 'combo') return el.firstChild;
    if (c.k === 'option') return el.firstChild;
    return el;
  }

  function activeForm() {
    const id = st.stack[st.stack.length - 1];
    return id ? st.forms.get(id) : null;
  }

  function withProgrammaticFocus(fn) {
    programmaticFocus++;
    try {
      fn();
    } finally {
      programmaticFocus--;
    }
  }

  function applyFocus(activated = false) {
    if (pending && (st.focus === pending.id || performance.now() >= pending.until)) pending = null;
    if (pending) return;
    if (st.message) return;
    if (calcHasFocus() || (demoHasFocus() && !activated)) return;
    // A page in a frame takes the focus only once the person has gone there: its own focus
    // moves would otherwise pull the focus out of the page around it.
    if (embedded && !document.hasFocus()) return;
    const form = activeForm();
    if (!form) return;
    if (!st.focus) {
      // A window that comes up with no control focused gives the focus to its first control in
      // tab order, as a desktop window does when it is activated.
      if (autoFocused === form.id) return;
      const first = tabbables(form)[0];
      autoFocused = form.id;
      if (!first) return;
      const target = focusTarget(form, first);
      withProgrammaticFocus(() => target && target.focus({preventScroll: true}));
      sendFocus(first);
      return;
    }
    autoFocused = null;
    const target = st.focus ? focusTarget(form, st.focus) : null;
    withProgrammaticFocus(() => {
      if (target && !target.hidden && !target.disabled) {
        if (document.activeElement !== target) target.focus({preventScroll: true});
      } else if (document.activeElement && form.el.contains(document.activeElement)) {
        document.activeElement.blur();
      }
    });
  }

  function shownInForm(form, c) {
    for (let depth = 0; c && depth < 16; depth++) {
      if (!c.v) return false;
      c = c.p ? form.controls.get(c.p) : null;
    }
    return true;
  }

  // Tab order: the design's order, which is the order the controls were made in (their z).
  function tabbables(form) {
    const key = (id) => {
      const k = [];
      let c = form.controls.get(id);
      for (let depth = 0; c && depth < 16; depth++) {
        k.unshift(Number(c.z) || 0);
        c = c.p ? form.controls.get(c.p) : null;
      }
      return k;
    };
    const cmp = (a, b) => {
      for (let i = 0; i < Math.min(a.length, b.length); i++) if (a[i] !== b[i]) return a[i] - b[i];
      return a.length - b.length;
    };
    const ids = [];
    for (const [id, c] of form.controls) {
      if (!['text', 'combo', 'button', 'option', 'picture'].includes(c.k)) continue;
      if (!c.tab || !c.e || !shownInForm(form, c)) continue;
      ids.push({id, k: key(id)});
    }
    ids.sort((a, b) => cmp(a.k, b.k));
    return ids.map((x) => x.id);
  }

  function moveFocus(back) {
    const form = activeForm();
    if (!form) return;
    const order = tabbables(form);
    if (!order.length) return;
    const current = currentFocus();
    let at = order.indexOf(current);
    if (at < 0) at = back ? 0 : -1;
    const next = order[(at + (back ? -1 : 1) + order.length) % order.length];
    const target = focusTarget(form, next);
    withProgrammaticFocus(() => target && target.focus({preventScroll: true}));
    sendFocus(next);
    // A one-line box reached by Tab has its whole text selected, so typing replaces it.
    const c = form.controls.get(next);
    if ((c.k === 'combo' || (c.k === 'text' && !c.multi)) && target) {
      const n = Array.from(String(c.text || '')).length;
      const old = Array.isArray(c.sel) ? c.sel : [0, 0];
      if (n > 0 && (old[0] !== 0 || old[1] !== n)) {
        c.sel = [0, n];
        showText(target, c, false);
        send({t: 'caret', c: next, sel: [0, n]});
      }
    }
  }

  // ---- keys the whole page listens to -----------------------------------------------------

  document.addEventListener(
    'keydown',
    (e) => {
      if (stopped) return;
      if (calcHasFocus()) return;
      if (st.message) {
        messageKey(e);
        return;
      }
      if (e.key === 'Tab' && !e.ctrlKey && !e.altKey && !e.metaKey) {
        e.preventDefault();
        closeList();
        moveFocus(e.shiftKey);
        return;
      }
      if (isCtrlX(e)) {
        e.preventDefault();
        const target = currentFocus();
        if (target) send({t: 'key', c: target, code: 24});
      }
    },
    true,
  );

  document.addEventListener('selectionchange', () => {
    const el = document.activeElement;
    if (el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') && el.dataset.c) reportCaret(el);
  });

  // ---- combo box lists ---------------------------------------------------------------------

  function showList(form, id) {
    closeList();
    const c = form.controls.get(id);
    const el = form.els.get(id);
    if (!c || !el || !c.e) return;
    const input = el.firstChild;
    const list = document.createElement('ul');
    list.className = 'combo-list';
    list.setAttribute('role', 'listbox');
    list.id = 'list-' + id;
    list.dataset.name = c.n;
    const items = Array.isArray(c.items) ? c.items : [];
    items.forEach((text, k) => {
      const li = document.createElement('li');
      li.setAttribute('role', 'option');
      li.id = 'list-' + id + '-' + k;
      li.textContent = String(text);
      li.dataset.i = String(k);
      li.addEventListener('mousedown', (e) => e.preventDefault());
      li.addEventListener('click', () => pick(id, k));
      list.append(li);
    });
    applyFont(list, c.font);
    document.body.append(list);
    const r = el.getBoundingClientRect();
    list.style.left = r.left + window.scrollX + 'px';
    list.style.top = r.bottom + window.scrollY + 'px';
    list.style.minWidth = r.width + 'px';
    list.style.fontSize = parseFloat(list.dataset.fontPx) * scale + 'px';
    const room = window.innerHeight - r.bottom - 8;
    if (room < 120 && r.top > room) {
      list.style.top = '';
      list.style.bottom = window.innerHeight - r.top - window.scrollY + 'px';
      list.style.maxHeight = r.top - 8 + 'px';
    } else {
      list.style.maxHeight = Math.max(120, room) + 'px';
    }
    input.setAttribute('aria-expanded', 'true');
    input.setAttribute('aria-controls', list.id);
    openList = {form, id, el: list, input, active: typeof c.li === 'number' ? c.li : -1};
    markActive();
    withProgrammaticFocus(() => input.focus({preventScroll: true}));
    if (st.focus !== id) focusedByPerson(id);
  }

  function markActive() {
    if (!openList) return;
    const {el, input, active} = openList;
    let shown = null;
    for (const li of el.children) {
      const on = Number(li.dataset.i) === active;
      li.setAttribute('aria-selected', on ? 'true' : 'false');
      li.classList.toggle('active', on);
      if (on) shown = li;
    }
    if (shown) {
      input.setAttribute('aria-activedescendant', shown.id);
      shown.scrollIntoView({block: 'nearest'});
    } else input.removeAttribute('aria-activedescendant');
  }

  function listKey(e) {
    const n = openList.el.children.length;
    switch (e.key) {
      case 'ArrowDown':
        openList.active = Math.min(n - 1, openList.active + 1);
        break;
      case 'ArrowUp':
        openList.active = Math.max(0, openList.active - 1);
        break;
      case 'Enter':
        if (openList.active >= 0) pick(openList.id, openList.active);
        else closeList();
        break;
      case 'Escape':
        closeList();
        break;
      default:
        return false;
    }
    e.preventDefault();
    e.stopPropagation();
    markActive();
    return true;
  }

  function pick(id, k) {
    closeList();
    send({t: 'choose', c: id, i: k});
  }

  function closeList() {
    if (!openList) return;
    openList.el.remove();
    openList.input.setAttribute('aria-expanded', 'false');
    openList.input.removeAttribute('aria-activedescendant');
    openList = null;
  }

  function refreshOpenList() {
    if (!openList) return;
    const {form, id} = openList;
    const c = form.controls.get(id);
    const active = activeForm();
    if (!c || !c.v || !c.e || form !== active || st.message || form.el.hidden) closeList();
  }

  document.addEventListener('mousedown', (e) => {
    if (openList && !openList.el.contains(e.target) && !openList.form.els.get(openList.id)?.contains(e.target))
      closeList();
  });

  // ---- message boxes -----------------------------------------------------------------------

  const ICONS = {question: '?', exclamation: '!', information: 'i', critical: '\u00d7'};

  function renderMessage() {
    const m = st.message;
    let back = document.querySelector('.msgback');
    if (!m || typeof m !== 'object') {
      if (back) back.remove();
      return;
    }
    if (back && back.dataset.id === String(m.id)) {
      for (const b of back.querySelectorAll('button')) b.disabled = answering === m.id;
      return;
    }
    if (back) back.remove();
    back = document.createElement('div');
    back.className = 'msgback';
    back.dataset.id = String(m.id);
    const box = document.createElement('div');
    box.className = 'msgbox';
    const yesno = m.buttons === 'yesno';
    box.setAttribute('role', yesno || m.icon === 'critical' || m.icon === 'exclamation' ? 'alertdialog' : 'dialog');
    box.setAttribute('aria-modal', 'true');
    box.dataset.message = String(m.id);
    box.setAttribute('aria-labelledby', 'msg-caption');
    box.setAttribute('aria-describedby', 'msg-text');
    const bar = document.createElement('div');
    bar.className = 'caption';
    const title = document.createElement('span');
    title.className = 'title';
    title.id = 'msg-caption';
    title.textContent = m.caption || 'Ventora';
    bar.append(title);
    const body = document.createElement('div');
    body.className = 'msgbody';
    if (ICONS[m.icon]) {
      const icon = document.createElement('span');
      icon.className = 'msgicon icon-' + m.icon;
      icon.setAttribute('aria-hidden', 'true');
      icon.textContent = ICONS[m.icon];
      body.append(icon);
    }
    const text = document.createElement('p');
    text.id = 'msg-text';
    text.textContent = String(m.text || '').replace(/\r/g, '');
    body.append(text);
    const buttons = document.createElement('div');
    buttons.className = 'msgbuttons';
    const answers = yesno
      ? [['yes', say('Page.Yes')], ['no', say('Page.No')]]
      : [['ok', say('Page.OK')]];
    for (const [a, label] of answers) {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = label;
      b.dataset.answer = a;
      b.addEventListener('click', () => answer(m.id, a));
      buttons.append(b);
    }
    box.append(bar, body, buttons);
    back.append(box);
    document.body.append(back);
    closeList();
    buttons.firstChild.focus();
  }

  function answer(id, a) {
    if (answering === id) return;
    answering = id;
    send({t: 'answer', id, a});
    for (const b of document.querySelectorAll('.msgback button')) b.disabled = true;
  }

  function messageKey(e) {
    const m = st.message;
    const back = document.querySelector('.msgback');
    if (!back) return;
    const buttons = Array.from(back.querySelectorAll('button'));
    if (e.key === 'Escape') {
      e.preventDefault();
      // A question must be answered with one of its buttons.
      if (m.buttons !== 'yesno') answer(m.id, 'ok');
      return;
    }
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      const b = buttons.includes(document.activeElement) ? document.activeElement : buttons[0];
      answer(m.id, b.dataset.answer);
      return;
    }
    if (e.key === 'Tab' || e.key.startsWith('Arrow')) {
      e.preventDefault();
      const at = buttons.indexOf(document.activeElement);
      const back2 = e.shiftKey || e.key === 'ArrowLeft' || e.key === 'ArrowUp';
      const next = (at + (back2 ? -1 : 1) + buttons.length) % buttons.length;
      buttons[at < 0 ? 0 : next].focus();
      return;
    }
    if (!e.ctrlKey && !e.metaKey && !e.altKey) {
      // Underlined letters of the desktop's buttons: Y, N, O, and the first letter of each
      // button as it reads in the visit's language (J and N for Ja and Nein).
      const k = (e.key || '').toLowerCase();
      const hit =
        buttons.find((b) => b.textContent.charAt(0).toLowerCase() === k) ||
        buttons.find((b) => b.dataset.answer[0] === k);
      if (hit) {
        e.preventDefault();
        answer(m.id, hit.dataset.answer);
        return;
      }
    }
    if (!e.target.closest || !e.target.closest('.msgback')) e.preventDefault();
  }

  // ---- the demonstration, in a window of the page ----------------------------------------

  let demo = null;

  function tellParent(what) {
    try {
      window.parent.postMessage({ventora: what}, location.origin);
    } catch (e) {
      /* the parent went away */
    }
  }

  // A panel of the page's own (the demonstration, the calculator): a dialog with a caption bar
  // holding its title and a close button.
  function floatingPanel(className, titleText, closeText) {
    const panel = document.createElement('div');
    panel.className = className;
    panel.setAttribute('role', 'dialog');
    panel.setAttribute('aria-label', titleText);
    const bar = document.createElement('div');
    bar.className = 'caption';
    const title = document.createElement('span');
    title.className = 'title';
    title.textContent = titleText;
    const close = document.createElement('button');
    close.type = 'button';
    close.className = 'close';
    close.setAttribute('aria-label', closeText);
    close.textContent = '\u00d7';
    bar.append(title, close);
    return { panel, bar, close };
  }

  function openDemo(blocks) {
    closeDemo();
    const path = blocks ? '/demo?blocks=1' : '/demo';
    // Each request for the demonstration starts a new one.
    dropToken('ventora:' + path);
    const { panel, bar, close } = floatingPanel(
      'demo-panel',
      say('Page.Demonstration'),
      say('Page.CloseDemonstration'),
    );
    close.addEventListener('click', closeDemo);
    const frame = document.createElement('iframe');
    frame.src = path;
    frame.title = say('Page.Demonstration');
    panel.append(bar, frame);
    // Most of the page, leaving the visit's windows in sight at the edges.
    const vw = window.innerWidth;
    const vh = window.innerHeight;
    const w = Math.round(Math.min(vw - 24, Math.max(640, vw * 0.86)));
    const h = Math.round(Math.min(vh - 24, Math.max(480, vh * 0.86)));
    panel.style.width = w + 'px';
    panel.style.height = h + 'px';
    panel.style.left = Math.max(0, Math.round((vw - w) / 2)) + 'px';
    panel.style.top = Math.max(0, Math.round((vh - h) / 2)) + 'px';
    document.body.append(panel);
    movable(panel, bar, close);
    // Both run side by side, as the two programs' windows do on the desktop: the one last
    // clicked is in front.
    panel.addEventListener('pointerdown', () => raiseDemo(true));
    demo = {panel, frame, path};
    raiseDemo(true);
    frame.focus();
  }

  if (embedded) window.addEventListener('focus', () => applyFocus());

  function raiseDemo(front) {
    if (demo) demo.panel.classList.toggle('behind', !front);
  }

  desk.addEventListener('pointerdown', () => raiseDemo(false));
  window.addEventListener('blur', () => {
    // A click into the demonstration's frame takes the focus out of this document.
    setTimeout(() => {
      if (demo && document.activeElement === demo.frame) raiseDemo(true);
    }, 0);
  });

  function closeDemo() {
    if (!demo) return;
    demo.panel.remove();
    dropToken('ventora:' + demo.path);
    demo = null;
    applyFocus();
  }

  // A floating panel moved by its caption bar, kept on the page.
  function movable(panel, bar, close) {
    bar.addEventListener('pointerdown', (e) => {
      if (e.target === close) return;
      const r = panel.getBoundingClientRect();
      const dx = e.clientX - r.left;
      const dy = e.clientY - r.top;
      bar.setPointerCapture(e.pointerId);
      const move = (ev) => {
        const x = Math.min(Math.max(0, ev.clientX - dx), Math.max(0, window.innerWidth - r.width));
        const y = Math.min(Math.max(0, ev.clientY - dy), Math.max(0, window.innerHeight - r.height));
        panel.style.left = x + 'px';
        panel.style.top = y + 'px';
      };
      const up = () => {
        bar.removeEventListener('pointermove', move);
        bar.removeEventListener('pointerup', up);
      };
      bar.addEventListener('pointermove', move);
      bar.addEventListener('pointerup', up);
    });
  }

  function demoHasFocus() {
    return !!demo && document.activeElement === demo.frame;
  }

  window.addEventListener('message', (e) => {
    if (e.origin !== location.origin || !demo || e.source !== demo.frame.contentWindow) return;
    if (e.data && e.data.ventora === 'end') closeDemo();
  });

  // ---- the participant's own calculator ----------------------------------------------------

  let calc = null;

  function calcHasFocus() {
    return !!calc && calc.panel.contains(document.activeElement);
  }

  function openCalculator() {
    if (calc) {
      calc.panel.querySelector('button.calc-key').focus();
      return;
    }
    const { panel, bar, close } = floatingPanel(
      'calculator',
      say('Page.Calculator'),
      say('Page.CloseCalculator'),
    );
    const display = document.createElement('output');
    display.className = 'calc-display';
    display.setAttribute('aria-live', 'polite');
    display.textContent = '0';
    const keys = document.createElement('div');
    keys.className = 'calc-keys';
    const layout = ['7', '8', '9', '/', '4', '5', '6', '*', '1', '2', '3', '-', '0', '.', '=', '+', 'C'];
    const names = {'/': 'divide', '*': 'times', '-': 'minus', '+': 'plus', '=': 'equals', C: 'clear'};
    for (const k of layout) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'calc-key';
      b.textContent = k === '*' ? '\u00d7' : k === '/' ? '\u00f7' : k === '-' ? '\u2212' : k;
      if (names[k]) b.setAttribute('aria-label', names[k]);
      b.dataset.key = k;
      if (k === 'C') b.classList.add('wide');
      keys.append(b);
    }
    panel.append(bar, display, keys);
    document.body.append(panel);
    // Low at the right, clear of the decision boxes and their ranges at the top.
    panel.style.left = Math.max(8, window.innerWidth - panel.offsetWidth - 16) + 'px';
    panel.style.top = Math.max(8, window.innerHeight - panel.offsetHeight - 16) + 'px';

    const m = {acc: null, op: null, entry: '0', fresh: true};
    const show = (v) => {
      display.textContent = v;
    };
    const format = (x) => {
      if (!Number.isFinite(x)) return 'Error';
      const r = Number(x.toPrecision(12));
      return String(r);
    };
    const apply = (a, op, b) => {
      switch (op) {
        case '+':
          return a + b;
        case '-':
          return a - b;
        case '*':
          return a * b;
        case '/':
          return b === 0 ? NaN : a / b;
        default:
          return b;
      }
    };
    const press = (k) => {
      if (k === 'C') {
        Object.assign(m, {acc: null, op: null, entry: '0', fresh: true});
      } else if (/^[0-9]$/.test(k)) {
        m.entry = m.fresh || m.entry === '0' ? k : m.entry.length < 15 ? m.entry + k : m.entry;
        m.fresh = false;
      } else if (k === '.') {
        if (m.fresh) m.entry = '0.';
        else if (!m.entry.includes('.')) m.entry += '.';
        m.fresh = false;
      } else if ('+-*/='.includes(k)) {
        const x = Number(m.entry);
        if (!m.fresh || m.op === null || k === '=') {
          m.acc = m.acc === null || m.op === null ? x : apply(m.acc, m.op, x);
          m.entry = format(m.acc);
          if (m.entry === 'Error') m.acc = null;
        }
        m.op = k === '=' ? null : k;
        m.fresh = true;
      }
      show(m.entry);
    };
    keys.addEventListener('click', (e) => {
      const b = e.target.closest('button');
      if (b) press(b.dataset.key);
    });
    panel.addEventListener('keydown', (e) => {
      let k = e.key;
      if (k === 'Enter') k = '=';
      if (k === 'Escape' || k === 'Delete') k = 'C';
      if (k === ',') k = '.';
      if (k === 'c') k = 'C';
      if (/^[0-9.+\-*/=C]$/.test(k) && !e.ctrlKey && !e.metaKey && !e.altKey) {
        e.preventDefault();
        press(k);
      }
    });
    close.addEventListener('click', closeCalculator);
    movable(panel, bar, close);
    calc = {panel};
    keys.firstChild.focus();
  }

  function closeCalculator() {
    if (!calc) return;
    calc.panel.remove();
    calc = null;
    applyFocus();
  }

  connect();
})();
