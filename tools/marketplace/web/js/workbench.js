// The agent's workbench (home_desk.htm, and the same page as home2_desk.htm, where finished
// conversations are closed at once). The client pushes cases and messages in through the es_ functions below;
// they only update the model and mark what changed, and one deferred pass repaints the
// changed rows and appends the new messages, so a burst of thousands of messages costs one
// repaint. Timers, not animation frames, drive that pass: a hidden view gets no frames.
(function (global) {
  'use strict';
  var L = global.Lanyx, $ = L.$, el = L.el;

  var STATUS = { 0: '待接入', 1: '接待中', 2: '已挂起', 3: '已结束', 4: '已转出' };
  var CLOSED = 3, TRANSFERRED = 4;
  var FORCE_REASONS = {
    1: '您的账号已在其他地方登录。',
    2: '您已被管理员强制下线。',
    3: '您的客服账号已被停用。',
    4: '您已退出 Yomi，Lanyx 随之下线。',
  };
  var QUICK = [
    '您好，很高兴为您服务，请问有什么可以帮您？',
    '请稍等，我帮您查询一下。',
    '好的，已为您备注，仓库会尽快安排发货。',
    '感谢您的耐心等待！',
    '还有其他可以帮您的吗？祝您购物愉快！',
  ];
  var RENDER_MAX = 200;     // messages of the open conversation kept in the DOM
  var KEEP_MAX = 3000;      // messages kept per conversation
  var REPLY_MAX = 500;
  var FLUSH_MS = 40;
  var LOG_PER_FLUSH = 20;
  var ATTENTION_MS = 2000;  // at most one flash / tray animation request per this much time

  var S = {
    state: 'connecting',
    me: { boss: 0, worker: 0, nick: '', shop: '', group: 0 },
    cases: new Map(),
    current: null,
    tab: 'active',
    filter: '',
    queue: 0,              // messages since the agent last restored the window
    received: 0,
    sent: 0,
    checkLogout: false,
    closeChat: /\/home2_desk\.htm$/.test(location.pathname),
    onlineTick: null,
    server: '',
    sessionKnown: false,
    popOnNewCase: false,
  };

  // ---- deferred repaint ----------------------------------------------------------------

  var dirty = new Set(), pendingLogs = [], flushTimer = 0, arrivedBuyer = 0, lastAttention = 0, flashing = false;

  function touch(c) {
    dirty.add(c);
    schedule();
  }

  function schedule() {
    if (!flushTimer) flushTimer = setTimeout(flush, FLUSH_MS);
  }

  function flush() {
    flushTimer = 0;
    var changed = dirty;
    dirty = new Set();
    changed.forEach(function (c) {
      if (!S.cases.has(c.id)) return;
      paintRow(c);
      if (S.current === c.id) appendNew(c);
    });
    paintCounts();
    paintTabStop($('activeList'));
    paintTabStop($('closedList'));
    announce();
    if (S.current !== null && !S.cases.has(S.current)) openCase(null);
    // Each log line is a call into the client; under a flood only the first lines of each
    // pass are written, so that logging never costs more than the messages themselves.
    var logs = pendingLogs;
    pendingLogs = [];
    logs.forEach(function (args) { L.ef('ef_Log', args); });
    if (arrivedBuyer) callAttention();
    arrivedBuyer = 0;
  }

  /// Flashes the frame when the agent is elsewhere, and animates the tray when it is hidden.
  function callAttention() {
    var now = Date.now();
    if (now - lastAttention < ATTENTION_MS) return;
    lastAttention = now;
    if (L.num(L.ef('ef_GetShowStyle', ['isForeground'], 1), 1) === 1) return;
    L.ef('ef_FlashWindow', []);
    flashing = true;
    if (L.num(L.ef('ef_GetShowStyle', ['isHidden'], 0), 0) === 1) L.ef('ef_BalloonTips', ['Lanyx', '您有新的买家消息', 0, false]);
  }

  function stopAttention() {
    if (!flashing) return;
    flashing = false;
    L.ef('ef_StopFlashWindow', []);
  }

  // ---- model -----------------------------------------------------------------------------

  function getCase(id, fields) {
    var c = S.cases.get(id);
    if (!c) {
      c = {
        id: id, customerId: 0, title: '', nick: '', created: '', createdBy: 0, status: 1,
        msgs: [], seen: new Set(), unread: 0, lastAt: 0, lastText: '', row: null, rendered: 0, base: 0,
      };
      S.cases.set(id, c);
    }
    if (fields) {
      Object.keys(fields).forEach(function (k) {
        var v = fields[k];
        if (v !== undefined && v !== null && v !== '') c[k] = v;
      });
    }
    return c;
  }

  function isOpen(c) { return c.status !== CLOSED && c.status !== TRANSFERRED; }

  function displayName(c) { return c.nick || (c.customerId ? '买家 ' + c.customerId : '会话 #' + c.id); }

  /// Adds a message; `from` is buyer, agent or system. `c.base` counts messages dropped from
  /// the front so that positions stay comparable with `c.rendered`.
  function addMessage(c, from, text, id) {
    var m = { id: id, from: from, text: text, at: new Date() };
    c.msgs.push(m);
    if (c.msgs.length > KEEP_MAX) {
      var drop = c.msgs.length - KEEP_MAX + 500;
      c.msgs.splice(0, drop);
      c.base += drop;
      if (c.seen.size > KEEP_MAX * 2) {
        c.seen = new Set();
        c.msgs.forEach(function (x) { if (x.id) c.seen.add(x.id); });
      }
    }
    c.lastAt = m.at.getTime();
    if (from !== 'system') c.lastText = text;
    touch(c);
    return m;
  }

  // Kept from focus events: asking the document on every pushed message costs more.
  var hasFocus = document.hasFocus();
  function focused() { return hasFocus && document.visibilityState !== 'hidden'; }

  function setStatus(c, status) {
    if (STATUS[status] === undefined && status > 4) status = 1;
    var wasOpen = isOpen(c);
    c.status = status;
    if (wasOpen && !isOpen(c)) {
      c.unread = 0;
      if (S.closeChat) {
        removeCase(c);
        return;
      }
    }
    touch(c);
  }

  function removeCase(c) {
    S.cases.delete(c.id);
    if (c.row && c.row.parentNode) c.row.parentNode.removeChild(c.row);
    c.row = null;
    if (S.current === c.id) openCase(null);
    paintCounts();
  }

  // ---- the case list ---------------------------------------------------------------------

  var COLORS = ['#6d8fb3', '#7aa37a', '#b58a5c', '#9a7bb5', '#5e9ea0', '#b56d7d'];

  function makeRow(c) {
    var row = el('div', 'case');
    row.setAttribute('data-id', String(c.id));
    // An option of the list box: its name says who, what, how many unread; the pieces inside
    // are for the eye only.
    row.setAttribute('role', 'option');
    row.tabIndex = -1;
    var avatar = el('div', 'avatar');
    avatar.setAttribute('aria-hidden', 'true');
    var main = el('div', 'main');
    var l1 = el('div', 'line1'), l2 = el('div', 'line2');
    l1.appendChild(el('span', 'nick'));
    l1.appendChild(el('span', 'stat'));
    l1.appendChild(el('span', 'time'));
    l2.appendChild(el('span', 'preview'));
    l2.appendChild(el('span', 'badge'));
    main.appendChild(l1);
    main.appendChild(l2);
    main.setAttribute('aria-hidden', 'true');
    row.appendChild(avatar);
    row.appendChild(main);
    row.addEventListener('click', function () { openCase(c.id); });
    return row;
  }

  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }

  function paintRow(c) {
    if (!c.row) c.row = makeRow(c);
    var row = c.row, name = displayName(c);
    var avatar = row.firstChild;
    setText(avatar, name.charAt(0) || '?');
    avatar.style.background = COLORS[(c.customerId || c.id) % COLORS.length];
    setText(row.querySelector('.nick'), name);
    setText(row.querySelector('.stat'), c.status === 1 ? '' : STATUS[c.status] || '');
    setText(row.querySelector('.time'), c.lastAt ? L.clock(new Date(c.lastAt)).slice(0, 5) : '');
    setText(row.querySelector('.preview'), c.lastText || c.title || '');
    setText(row.querySelector('.badge'), c.unread ? (c.unread > 99 ? '99+' : String(c.unread)) : '');
    row.classList.toggle('current', S.current === c.id);
    row.classList.toggle('hidden', !matchesFilter(c));
    setAttr(row, 'aria-label', rowName(c, name));
    setAttr(row, 'aria-selected', S.current === c.id ? 'true' : 'false');
    // The latest activity goes first; moving one row is cheap, a sort is not needed.
    var list = isOpen(c) ? $('activeList') : $('closedList');
    if (row.parentNode !== list) list.insertBefore(row, list.firstChild);
    else if (c.lastAt && list.firstChild !== row && c.lastAt >= topTime(list)) list.insertBefore(row, list.firstChild);
  }

  function setAttr(node, name, value) {
    if (node.getAttribute(name) !== value) node.setAttribute(name, value);
  }

  /// What a screen reader says for a row: the buyer, the state, the unread count, the title.
  function rowName(c, name) {
    var parts = [name];
    if (c.status !== 1 && STATUS[c.status]) parts.push(STATUS[c.status]);
    parts.push(c.unread ? c.unread + ' 条未读' : '无未读');
    if (c.title) parts.push(c.title);
    if (c.lastText) parts.push('最新：' + c.lastText.slice(0, 60));
    return parts.join('，');
  }

  /// The list's one tab stop: the open case's row, else the first shown one.
  function paintTabStop(list) {
    var stop = null;
    for (var r = list.firstChild; r; r = r.nextSibling) {
      if (r.classList.contains('hidden')) continue;
      if (!stop || r.classList.contains('current')) stop = r;
      if (r.classList.contains('current')) break;
    }
    for (r = list.firstChild; r; r = r.nextSibling) {
      var want = r === stop ? 0 : -1;
      if (r.tabIndex !== want) r.tabIndex = want;
    }
  }

  /// Up, Down, Home and End move along the list; Enter or Space opens the case.
  function listKeys(ev) {
    var row = ev.target.closest && ev.target.closest('.case');
    if (!row) return;
    var rows = Array.prototype.filter.call(this.children, function (r) { return !r.classList.contains('hidden'); });
    var at = rows.indexOf(row), next = null;
    if (ev.key === 'ArrowDown') next = rows[Math.min(at + 1, rows.length - 1)];
    else if (ev.key === 'ArrowUp') next = rows[Math.max(at - 1, 0)];
    else if (ev.key === 'Home') next = rows[0];
    else if (ev.key === 'End') next = rows[rows.length - 1];
    else if (ev.key === 'Enter' || ev.key === ' ') {
      ev.preventDefault();
      openCase(Number(row.getAttribute('data-id')));
      return;
    } else return;
    ev.preventDefault();
    if (!next) return;
    rows.forEach(function (r) { r.tabIndex = r === next ? 0 : -1; });
    next.focus();
  }

  // ---- announcements ---------------------------------------------------------------------

  // New cases and messages for cases the agent is not reading, said once per repaint pass by
  // the polite live region, so a flood is one sentence, not thousands.
  var newCases = [], newMessages = new Map();

  function announce() {
    var parts = newCases.map(function (c) { return '新会话 ' + displayName(c) + (c.title ? '：' + c.title : ''); });
    newMessages.forEach(function (n, c) { parts.push(displayName(c) + ' 发来 ' + n + ' 条新消息'); });
    newCases = [];
    newMessages = new Map();
    if (parts.length) setText($('announce'), parts.join('；'));
  }

  function topTime(list) {
    var first = list.firstChild;
    var c = first && S.cases.get(Number(first.getAttribute('data-id')));
    return c ? c.lastAt : 0;
  }

  function matchesFilter(c) {
    if (!S.filter) return true;
    return displayName(c).indexOf(S.filter) >= 0 || String(c.id).indexOf(S.filter) >= 0 ||
           String(c.title).indexOf(S.filter) >= 0;
  }

  var lastTitle = '';

  function paintCounts() {
    var active = 0, closed = 0, unread = 0;
    S.cases.forEach(function (c) {
      if (isOpen(c)) active++; else closed++;
      unread += c.unread;
    });
    setText($('activeCount'), String(active));
    setText($('closedCount'), String(closed));
    var total = $('unreadTotal');
    total.classList.toggle('hidden', unread === 0);
    setText(total, unread ? unread + ' 条未读' : '');
    var shown = S.tab === 'active' ? active : closed;
    $('noCases').classList.toggle('hidden', shown > 0);
    var title = 'Lanyx 工作台' + (unread ? ' (' + unread + ')' : '');
    if (title !== lastTitle) document.title = lastTitle = title;
    paintStatusBar();
  }

  // ---- the conversation ------------------------------------------------------------------

  var URL_RE = /https?:\/\/[^\s<>"']+/g;

  /// The message text as text nodes, with web addresses as links that open in the system
  /// browser. Nothing in it is ever parsed as markup.
  function fillText(node, text) {
    var at = 0, m;
    URL_RE.lastIndex = 0;
    while ((m = URL_RE.exec(text)) !== null) {
      if (m.index > at) node.appendChild(document.createTextNode(text.slice(at, m.index)));
      var a = el('a', '', m[0]);
      a.href = '#';
      a.setAttribute('data-url', m[0]);
      node.appendChild(a);
      at = m.index + m[0].length;
    }
    if (at < text.length) node.appendChild(document.createTextNode(text.slice(at)));
  }

  function messageNode(c, m) {
    var node = el('div', 'msg ' + m.from);
    if (m.from !== 'system') {
      var who = m.from === 'agent' ? (S.me.nick || '我') : displayName(c);
      node.appendChild(el('div', 'meta', who + '  ' + L.clock(m.at)));
    }
    var bubble = el('div', 'bubble');
    fillText(bubble, m.text);
    node.appendChild(bubble);
    return node;
  }

  function atBottom(box) { return box.scrollHeight - box.scrollTop - box.clientHeight < 40; }

  /// Appends the messages of the open conversation that are not on screen yet.
  function appendNew(c) {
    var box = $('msgs'), list = $('msgList');
    var total = c.base + c.msgs.length;
    if (c.rendered >= total) return;
    if (c.rendered < c.base || total - c.rendered > RENDER_MAX) return renderConversation(c);
    var stick = atBottom(box);
    var frag = document.createDocumentFragment();
    for (var i = c.rendered - c.base; i < c.msgs.length; i++) frag.appendChild(messageNode(c, c.msgs[i]));
    var added = total - c.rendered;
    c.rendered = total;
    list.appendChild(frag);
    while (list.childNodes.length > RENDER_MAX) list.removeChild(list.firstChild);
    $('earlier').classList.toggle('hidden', c.msgs.length <= list.childNodes.length);
    if (stick) {
      box.scrollTop = box.scrollHeight;
    } else {
      var pill = $('newBelow');
      pill.__count = (pill.__count || 0) + added;
      setText(pill, pill.__count + ' 条新消息 ↓');
      pill.classList.remove('hidden');
    }
    if (focused()) c.unread = 0;
  }

  function renderConversation(c, count) {
    var list = $('msgList');
    list.textContent = '';
    $('newBelow').classList.add('hidden');
    $('newBelow').__count = 0;
    if (!c) return;
    var n = Math.min(c.msgs.length, count || RENDER_MAX);
    var frag = document.createDocumentFragment();
    for (var i = c.msgs.length - n; i < c.msgs.length; i++) frag.appendChild(messageNode(c, c.msgs[i]));
    list.appendChild(frag);
    c.rendered = c.base + c.msgs.length;
    $('earlier').classList.toggle('hidden', n >= c.msgs.length);
    $('msgs').scrollTop = $('msgs').scrollHeight;
  }

  /// Opens a case. One that opens by itself (`byItself`: the first case arriving while none is
  /// open) takes the keyboard only when nothing else holds it: the agent typing in the search
  /// field or reading the list keeps their place.
  function openCase(id, byItself) {
    var prev = S.current !== null && S.cases.get(S.current);
    S.current = id;
    if (prev && prev.row) prev.row.classList.remove('current');
    var c = id !== null ? S.cases.get(id) : null;
    if (c) {
      c.unread = 0;
      touch(c);
      stopAttention();
    }
    renderConversation(c);
    paintChatHead(c);
    paintBuyer(c);
    // The rows now, not on the next pass: the counts below would otherwise name a case the
    // list does not show yet.
    if (flushTimer) clearTimeout(flushTimer);
    flush();
    var idle = !document.activeElement || document.activeElement === document.body;
    if (c && (!byItself || idle)) $('reply').focus();
  }

  function paintChatHead(c) {
    setText($('chatNick'), c ? displayName(c) : '未选择会话');
    setText($('chatStatus'), c ? STATUS[c.status] || '' : '');
    setText($('chatSub'), c ? '会话 #' + c.id + (c.title ? ' · ' + c.title : '') + (c.created ? ' · 创建于 ' + c.created : '') : '');
    var can = !!c && isOpen(c);
    $('closeCaseBtn').disabled = !can;
    $('inviteBtn').disabled = !c || !c.customerId;
    paintCompose();
  }

  function paintCompose() {
    var c = S.current !== null ? S.cases.get(S.current) : null;
    var ok = !!c && isOpen(c) && S.state === 'online';
    $('reply').disabled = !c || !isOpen(c) || S.state === 'forced';
    $('sendBtn').disabled = !ok;
    setText($('replyHint'), !c ? '请选择左侧的会话' : !isOpen(c) ? '会话已结束' :
            S.state !== 'online' ? '当前未连接服务中心，消息暂时无法发送' : 'Alt+S 发送 · Alt+C 结束会话 · Alt+A 下一个未读');
  }

  function definitionList(node, rows) {
    node.textContent = '';
    rows.forEach(function (r) {
      node.appendChild(el('dt', '', r[0]));
      node.appendChild(el('dd', '', r[1]));
    });
  }

  function paintBuyer(c) {
    if (!c) return definitionList($('buyer'), [['买家', '—']]);
    var rows = [['昵称', displayName(c)], ['买家号', c.customerId ? String(c.customerId) : '—'], ['会话号', String(c.id)]];
    if (c.title) rows.push(['主题', c.title]);
    if (c.created) rows.push(['创建', c.created]);
    rows.push(['状态', STATUS[c.status] || String(c.status)]);
    if (c.visitor) rows.push(['来源', '网页咨询']);
    definitionList($('buyer'), rows);
  }

  // ---- sending -------------------------------------------------------------------------

  function send() {
    var c = S.current !== null ? S.cases.get(S.current) : null;
    var box = $('reply');
    var text = box.value.replace(/\s+$/, '');
    if (!c || !isOpen(c) || !text.trim()) return;
    if (S.state !== 'online') return toast('当前未连接服务中心，消息暂时无法发送。');
    text = text.slice(0, REPLY_MAX);
    L.ef('ef_SendChatMsg', [S.me.worker, c.id, text]);
    S.sent++;
    if (c.status === 0) c.status = 1;
    addMessage(c, 'agent', text, 0);
    if (pendingLogs.length < LOG_PER_FLUSH) pendingLogs.push([S.me.boss, c.customerId, 2, L.stamp(new Date())]);
    box.value = '';
    paintReplyCount();
    $('msgs').scrollTop = $('msgs').scrollHeight;
  }

  function paintReplyCount() { setText($('replyCount'), $('reply').value.length + '/' + REPLY_MAX); }

  function closeCurrent() {
    var c = S.current !== null ? S.cases.get(S.current) : null;
    if (!c || !isOpen(c)) return;
    addMessage(c, 'system', '您结束了本次会话');
    setStatus(c, CLOSED);
    if (S.cases.has(c.id)) paintChatHead(c);
    nextUnread(true);
  }

  /// Opens the next conversation with unread messages (or, with `anyOpen`, any open one).
  function nextUnread(anyOpen) {
    var best = null;
    S.cases.forEach(function (c) {
      if (!isOpen(c) || c.id === S.current) return;
      if (!anyOpen && !c.unread) return;
      if (!best || c.lastAt > best.lastAt) best = c;
    });
    if (best) openCase(best.id);
    else if (anyOpen && S.current !== null && !S.cases.has(S.current)) openCase(null);
  }

  // ---- chrome: state, banner, status bar, dialogs ------------------------------------------

  function setState(state, banner, bad) {
    S.state = state;
    var pill = $('state');
    pill.className = 'state ' + state;
    setText($('stateText'), { connecting: '正在连接…', online: '在线', offline: '离线', forced: '已下线' }[state]);
    var b = $('banner');
    b.classList.toggle('hidden', !banner);
    b.classList.toggle('bad', !!bad);
    setText(b, banner || '');
    paintCompose();
    paintStatusBar();
  }

  function minutesOnline() {
    if (S.onlineTick === null) return '';
    var now = L.num(L.ef('ef_GetTickCount', [], 0), 0);
    var ms = (now - S.onlineTick) >>> 0;  // the tick count wraps at 2^32
    var min = Math.floor(ms / 60000);
    return min < 60 ? min + ' 分钟' : Math.floor(min / 60) + ' 小时 ' + (min % 60) + ' 分钟';
  }

  function paintStatusBar() {
    var bar = $('status');
    var parts = [
      { online: '已连接服务中心', connecting: '正在连接服务中心', offline: '连接已断开', forced: '已下线' }[S.state],
      S.server ? '服务器 ' + S.server : '',
      S.onlineTick !== null ? '在线 ' + minutesOnline() : '',
      '收到 ' + S.received + ' 条 · 发出 ' + S.sent + ' 条',
      S.queue ? '离开期间新消息 ' + S.queue + ' 条' : '',
    ].filter(Boolean);
    if (bar.textContent === parts.join('')) return;
    bar.textContent = '';
    parts.forEach(function (p) { bar.appendChild(el('span', '', p)); });
  }

  function paintSession() {
    var ip = L.num(L.ef('ef_GetLoginInfo', ['NetIp']), 0);
    var port = L.num(L.ef('ef_GetLoginInfo', ['NetPort']), 0);
    var dotted = ip ? [ip >>> 24, (ip >>> 16) & 255, (ip >>> 8) & 255, ip & 255].join('.') : '';
    S.server = dotted ? dotted + (port ? ':' + port : '') : '';
    definitionList($('session'), [
      ['账号', S.me.boss ? S.me.boss + '(' + S.me.worker + ')' : '—'],
      ['店铺', S.me.shop || '—'],
      ['服务器', S.server || '—'],
      ['模式', S.closeChat ? '结束即关闭' : '保留已结束会话'],
    ]);
    setText($('agent'), (S.me.nick ? S.me.nick + ' · ' : '') + (S.me.boss ? S.me.boss + '(' + S.me.worker + ')' : ''));
    paintStatusBar();
  }

  var toastTimer = 0;
  function toast(text) {
    var t = $('toast');
    setText(t, text);
    t.classList.remove('hidden');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { t.classList.add('hidden'); }, 2600);
  }

  /// An in-page dialog (never alert/confirm: the client may be waiting on this page).
  function dialog(title, lines, buttons, build) {
    var box = $('overlayBox');
    box.textContent = '';
    var heading = el('h2', '', title);
    heading.id = 'overlayTitle';
    box.setAttribute('aria-labelledby', 'overlayTitle');
    box.appendChild(heading);
    lines.forEach(function (l) { box.appendChild(el('p', '', l)); });
    if (build) build(box);
    var bar = el('div', 'buttons');
    buttons.forEach(function (b) {
      var btn = el('button', b.primary ? 'primary' : '', b.text);
      btn.addEventListener('click', function () { if (b.run && b.run() === false) return; closeDialog(); });
      bar.appendChild(btn);
    });
    box.appendChild(bar);
    $('overlay').classList.remove('hidden');
    // The keyboard starts in the dialog, on its main button.
    var first = box.querySelector('button.primary') || box.querySelector('button, input');
    if (first) first.focus();
  }

  function closeDialog() { $('overlay').classList.add('hidden'); }

  // Escape is the dialog's other button (its cancel); a dialog with one way out keeps it.
  document.addEventListener('keydown', function (ev) {
    if (ev.key !== 'Escape' || $('overlay').classList.contains('hidden')) return;
    var cancel = $('overlayBox').querySelector('.buttons button:not(.primary)');
    if (!cancel) return;
    ev.preventDefault();
    cancel.click();
  });

  function bool(v) { return v === true || v === 1 || v === -1 || v === '1' || v === 'true'; }

  function openSettings() {
    var rows = [
      ['alert', '新消息时播放提示音', bool(L.ef('ef_GetAlertAudio', [], true))],
      ['tips', '弹出交易提醒', bool(L.ef('ef_GetShowTips', [], true))],
      ['close', '关闭窗口时提示未结束的会话', bool(L.ef('ef_GetCloseTips', [], true))],
      ['reserve', '退出时保留会话（不转给其他客服）', bool(L.ef('ef_GetCloseAllorReserver', [], false))],
      ['pop', '新会话到达时弹出主窗口', S.popOnNewCase],
    ];
    var boxes = {};
    dialog('设置', [], [
      { text: '取消' },
      {
        text: '保存', primary: true, run: function () {
          L.ef('ef_SetLocalConfig', [boxes.alert.checked, boxes.tips.checked, boxes.close.checked, boxes.reserve.checked]);
          S.popOnNewCase = boxes.pop.checked;
          try { global.localStorage.setItem('lanyx.popOnNewCase', S.popOnNewCase ? '1' : '0'); } catch (e) { /* none */ }
          paintSound(boxes.alert.checked);
        },
      },
    ], function (box) {
      rows.forEach(function (r) {
        var label = el('label');
        var input = el('input');
        input.type = 'checkbox';
        input.checked = r[2];
        boxes[r[0]] = input;
        label.appendChild(input);
        label.appendChild(document.createTextNode(r[1]));
        box.appendChild(label);
      });
    });
  }

  function paintSound(on) {
    var b = $('soundBtn');
    b.__on = on;
    setText(b, '提示音：' + (on ? '开' : '关'));
  }

  function confirmLogout() {
    dialog('退出登录', ['退出后将不再接收买家消息。确定要退出吗？'], [
      { text: '取消' },
      {
        text: '退出', primary: true, run: function () {
          S.checkLogout = false;
          L.post('/cgi-bin/member/logout', { by: 'agent' }).then(function () {
            L.ef('ef_OnWebForceLogout', [false]);
          });
        },
      },
    ]);
  }

  function inviteEvaluation() {
    var c = S.current !== null ? S.cases.get(S.current) : null;
    if (!c || !c.customerId) return;
    // The invitation is a form post the marketplace answers with a page; a hidden window
    // sends it so that the agent's view never leaves the workbench.
    var body = 'caseId=' + c.id + '&customerId=' + c.customerId + '&workerId=' + S.me.worker;
    var ok = L.ef('ef_OpenInBackWindow', [location.protocol + '//' + location.host + '/cgi-bin/member/evaluate', 0, 0, body], false);
    if (!L.hasClient()) L.post('/cgi-bin/member/evaluate', { caseId: c.id, customerId: c.customerId, workerId: S.me.worker });
    addMessage(c, 'system', ok || !L.hasClient() ? '已向买家发送服务评价邀请' : '评价邀请发送失败');
  }

  function openInBrowser(url) {
    // The client's capture window hands the address to the system browser.
    if (!L.ef('ef_OpenInNewWindow', [url, 0, 0], false) && !L.hasClient()) global.open(url, '_blank');
  }

  // ---- the web session -------------------------------------------------------------------

  function loadSession() {
    return L.get('/cgi-bin/member/session').then(function (res) {
      if (res.status === 200 && res.data) {
        var d = res.data;
        S.me = { boss: L.num(d.bossId, 0), worker: L.num(d.workerId, 0), nick: d.nickName || '', shop: d.shopName || '', group: L.num(d.groupId, 0) };
        S.sessionKnown = true;
      } else if (res.status === 401 && S.sessionKnown && res.data) {
        sessionEnded(res.data.reason);
      } else if (res.status !== 401) {
        L.reportFailure(res.status || 500, 'session', 'status:' + res.status);
      }
      if (!S.me.boss) {
        // Without a web session (the page opened on its own) the client's stored identity
        // names the agent.
        S.me.boss = L.num(L.ef('ef_GetBossId', [], 0), 0);
        S.me.worker = L.num(L.ef('ef_GetWorkId', [], 0), 0);
      }
      paintSession();
    });
  }

  /// The marketplace ended this web session: hand the agent to the matching logout page.
  function sessionEnded(reason) {
    if (S.state === 'forced') return;
    S.checkLogout = false;
    setState('forced', reason === 'yomi' ? FORCE_REASONS[4] : '您的登录已失效，请重新登录。', true);
    if (reason === 'yomi') L.ef('ef_OnYomiClientForceLogout', [false]);
    else L.ef('ef_OnWebForceLogout', [false]);
  }

  // ---- functions the client calls --------------------------------------------------------

  global.es_appendMsgs = function (caseId, content, zero, msgId) {
    var id = L.num(caseId, 0), mid = L.num(msgId, 0);
    var c = getCase(id);
    if (mid && c.seen.has(mid)) return 0;  // a repeated push: shown once, no second sound
    if (mid) c.seen.add(mid);
    var text = content === undefined || content === null ? '' : String(content);
    addMessage(c, 'buyer', text, mid);
    if (c.status === 0) c.status = 1;
    if (S.current !== id || !focused()) {
      c.unread++;
      newMessages.set(c, (newMessages.get(c) || 0) + 1);
    }
    S.queue++;
    S.received++;
    arrivedBuyer++;
    if (pendingLogs.length < LOG_PER_FLUSH) pendingLogs.push([c.customerId, S.me.boss, 1, L.stamp(new Date())]);
    return 1;
  };

  global.es_onNewCaseComing = function (caseId, title, zero, customerId, nickName, createTime, createdBy) {
    var id = L.num(caseId, 0);
    var known = S.cases.has(id);
    var c = getCase(id, {
      title: title === undefined || title === null ? '' : String(title),
      customerId: L.num(customerId, 0),
      nick: nickName === undefined || nickName === null ? '' : String(nickName),
      created: createTime === undefined || createTime === null ? '' : String(createTime),
      createdBy: L.num(createdBy, 0),
    });
    if (!known || !isOpen(c)) {
      c.status = 1;
      addMessage(c, 'system', '买家 ' + displayName(c) + ' 发起了会话' + (c.created ? '（' + c.created + '）' : ''));
      if (newCases.indexOf(c) < 0) newCases.push(c);
      arrivedBuyer++;
      if (S.popOnNewCase) L.ef('ef_SetForegroundWindow', []);
    }
    touch(c);
    if (S.current === null) openCase(id, true);
    else if (S.current === id) { paintChatHead(c); paintBuyer(c); }
    return 1;
  };

  global.es_onCaseStatusChanged = function (caseId, zero, customerId, oldStat, newStat, switchSrcId, switchDestId, groupId) {
    var id = L.num(caseId, 0), to = L.num(newStat, 1);
    if (!S.cases.has(id) && (to === CLOSED || to === TRANSFERRED)) return 1;
    var c = getCase(id, { customerId: L.num(customerId, 0) });
    if (c.status !== to) {
      addMessage(c, 'system', '会话状态：' + (STATUS[c.status] || c.status) + ' → ' + (STATUS[to] || to));
      setStatus(c, to);
    }
    if (S.current === id && S.cases.has(id)) { paintChatHead(c); paintBuyer(c); }
    return 1;
  };

  global.es_onCasePointKFChanged = function (caseId, zero, customerId, oldStat, newStat, switchSrcId, switchDestId, groupId, caseTitle) {
    var id = L.num(caseId, 0), from = L.num(switchSrcId, 0), to = L.num(switchDestId, 0);
    var mine = S.me.worker;
    if (to === mine && from !== mine) {
      var c = getCase(id, { customerId: L.num(customerId, 0), title: caseTitle ? String(caseTitle) : '' });
      addMessage(c, 'system', '客服 ' + from + ' 将会话转给了您');
      setStatus(c, L.num(newStat, 1) === CLOSED ? 1 : L.num(newStat, 1));
      arrivedBuyer++;
      if (S.current === null) openCase(id, true);
    } else if (from === mine && to !== mine && S.cases.has(id)) {
      var d = S.cases.get(id);
      addMessage(d, 'system', '会话已转给客服 ' + to);
      setStatus(d, TRANSFERRED);
    } else if (S.cases.has(id)) {
      var e = S.cases.get(id);
      if (caseTitle) e.title = String(caseTitle);
      touch(e);
    }
    if (S.current === id && S.cases.has(id)) { paintChatHead(S.cases.get(id)); paintBuyer(S.cases.get(id)); }
    return 1;
  };

  global.es_getOnClientLogin = function () {
    S.onlineTick = L.num(L.ef('ef_GetTickCount', [], 0), 0);
    S.checkLogout = true;
    setState('online');
    paintSession();
    return 1;
  };

  global.es_logoutByDisconnect = function () {
    S.checkLogout = false;
    setState('offline', '与服务中心的连接已断开，Lanyx 正在为您重新登录…', true);
    return 1;
  };

  global.es_forceLogout = function (reason) {
    var why = FORCE_REASONS[L.num(reason, 0)] || '您已被强制下线（原因 ' + L.num(reason, 0) + '）。';
    S.checkLogout = false;
    setState('forced', why, true);
    dialog('您已下线', [why, '未回复的会话会转给其他客服。'], [{ text: '知道了', primary: true }]);
    return 1;
  };

  global.es_enableLog = function (on) {
    L.setLogging(bool(on));
    return 1;
  };

  global.es_setCheckLogout = function (on) {
    S.checkLogout = bool(on);
    return 1;
  };

  global.es_OnClientHotkeyEvt = function (key) {
    switch (L.num(key, 0)) {
      case 1: send(); break;
      case 2: closeCurrent(); break;
      case 3: nextUnread(false); break;
    }
    return 1;
  };

  global.es_resetMessageQueueCounter = function () {
    S.queue = 0;
    var c = S.current !== null ? S.cases.get(S.current) : null;
    if (c && c.unread) { c.unread = 0; touch(c); }
    stopAttention();
    paintStatusBar();
    return 1;
  };

  global.es_getActiveCaseNum = function () {
    var n = 0;
    S.cases.forEach(function (c) { if (isOpen(c)) n++; });
    return n;
  };

  global.es_onVbzCreateCase = function (uin, sigt, sigu) {
    var visitor = L.num(uin, 0);
    if (!visitor) return 0;
    L.post('/cgi-bin/member/vbzcase', { uin: visitor, sigt: sigt || '', sigu: sigu || '' }).then(function (res) {
      var d = res.data;
      if (res.status !== 200 || !d || !L.num(d.caseId, 0)) {
        L.reportFailure(res.status || 500, 'vbzcase', 'uin:' + visitor + '|status:' + res.status);
        return toast('网页访客 ' + visitor + ' 的咨询未能建立，请稍后重试。');
      }
      var c = getCase(L.num(d.caseId, 0), { customerId: visitor, title: d.title || '网页咨询', nick: d.nickName || '' });
      c.visitor = true;
      c.status = 1;
      addMessage(c, 'system', '网页访客 ' + visitor + ' 请求咨询 (sigt ' + String(sigt || '').toUpperCase() +
        ', sigu ' + String(sigu || '').toUpperCase() + ')');
      openCase(c.id);
    });
    return 1;
  };

  // ---- wiring --------------------------------------------------------------------------

  function wire() {
    document.querySelectorAll('.tab').forEach(function (t) {
      t.addEventListener('click', function () {
        S.tab = t.getAttribute('data-tab');
        document.querySelectorAll('.tab').forEach(function (x) {
          x.classList.toggle('on', x === t);
          x.setAttribute('aria-selected', x === t ? 'true' : 'false');
        });
        $('activeList').classList.toggle('hidden', S.tab !== 'active');
        $('closedList').classList.toggle('hidden', S.tab !== 'closed');
        paintCounts();
      });
    });
    $('activeList').addEventListener('keydown', listKeys);
    $('closedList').addEventListener('keydown', listKeys);
    $('filter').addEventListener('input', function () {
      S.filter = this.value.trim();
      S.cases.forEach(function (c) { if (c.row) c.row.classList.toggle('hidden', !matchesFilter(c)); });
    });
    var reply = $('reply');
    reply.addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter' && !ev.shiftKey && !ev.isComposing) {
        ev.preventDefault();
        send();
      }
    });
    reply.addEventListener('input', paintReplyCount);
    $('sendBtn').addEventListener('click', send);
    $('closeCaseBtn').addEventListener('click', closeCurrent);
    $('inviteBtn').addEventListener('click', inviteEvaluation);
    $('shopBtn').addEventListener('click', function () { openInBrowser('bazaro://openblank/' + location.host + '/shop.htm'); });
    $('earlier').addEventListener('click', function () {
      var c = S.cases.get(S.current);
      if (c) renderConversation(c, $('msgList').childNodes.length + RENDER_MAX);
      $('msgs').scrollTop = 0;
    });
    $('msgs').addEventListener('scroll', function () {
      if (atBottom(this)) { $('newBelow').classList.add('hidden'); $('newBelow').__count = 0; }
    });
    $('msgs').addEventListener('click', function (ev) {
      var a = ev.target.closest && ev.target.closest('a[data-url]');
      if (!a) return;
      ev.preventDefault();
      openInBrowser(a.getAttribute('data-url'));
    });
    $('newBelow').addEventListener('click', function () { $('msgs').scrollTop = $('msgs').scrollHeight; });
    $('soundBtn').addEventListener('click', function () {
      var on = !this.__on;
      L.ef('ef_SetAlertAudio', [on]);
      paintSound(on);
    });
    $('calcBtn').addEventListener('click', function () { L.ef('ef_ShowCalc', []); });
    $('settingsBtn').addEventListener('click', openSettings);
    $('helpBtn').addEventListener('click', function () { openInBrowser('bazaro://openblank/' + location.host + '/freasher_bazaro.htm'); });
    $('logoutBtn').addEventListener('click', confirmLogout);
    var quick = $('quick');
    QUICK.forEach(function (q) {
      var li = el('li', '', q);
      li.setAttribute('role', 'button');
      li.tabIndex = 0;
      var use = function () {
        if (reply.disabled) return;
        reply.value = (reply.value ? reply.value + ' ' : '') + q;
        paintReplyCount();
        reply.focus();
      };
      li.addEventListener('click', use);
      li.addEventListener('keydown', function (ev) {
        if (ev.key !== 'Enter' && ev.key !== ' ') return;
        ev.preventDefault();
        use();
      });
      quick.appendChild(li);
    });
    global.addEventListener('blur', function () { hasFocus = false; });
    global.addEventListener('focus', function () {
      hasFocus = true;
      stopAttention();
      var c = S.current !== null && S.cases.get(S.current);
      if (c && c.unread) { c.unread = 0; touch(c); }
    });
    global.addEventListener('pagehide', function () {
      // Leaving the workbench while signed in ends the web session too, unless the client
      // said the page is being replaced as part of a sign-in.
      if (S.checkLogout && global.navigator.sendBeacon) {
        global.navigator.sendBeacon('/cgi-bin/member/logout', new URLSearchParams({ by: 'agent' }));
      }
    });
    setInterval(function () {
      paintStatusBar();
      if (S.sessionKnown && S.state !== 'forced') loadSession();
    }, 60000);
  }

  function start() {
    wire();
    try { S.popOnNewCase = global.localStorage.getItem('lanyx.popOnNewCase') === '1'; } catch (e) { /* none */ }
    paintSound(bool(L.ef('ef_GetAlertAudio', [], true)));
    // The main frame was made at the login window's size; ask for a desk-sized page.
    var w = Math.max(960, Math.min(1200, (global.screen.availWidth || 1280) - 40));
    var h = Math.max(640, Math.min(800, (global.screen.availHeight || 880) - 60));
    L.ef('ef_SetWebSize', [w, h]);
    paintCounts();
    paintChatHead(null);
    paintSession();
    loadSession().then(function () {
      if (!L.hasClient()) return setState('offline', '请在 Lanyx 客户端中打开工作台以接待买家。');
      var started = L.num(L.ef('ef_StartClientLogin', [true, ''], 0), 0);
      if (started !== 1 && S.state === 'connecting') {
        setState('offline', '未能连接服务中心，请重新登录。', true);
        dialog('连接失败', ['未能连接服务中心，请重新登录。'], [
          { text: '重新登录', primary: true, run: function () { L.ef('ef_OnWebForceLogout', [false]); } },
        ]);
      }
    });
  }

  start();
})(window);
