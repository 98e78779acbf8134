// The member center's sign-in (mcs_login.htm) and the relogin page (relogin_desk.htm): both
// sign in over HTTP and hand the session to the client.
(function (global) {
  'use strict';
  var L = global.Lanyx, $ = L.$;
  var STEPS = ['1', '2', '2.2', '3'];

  function showMessage(text, info) {
    var m = $('message');
    if (!m) return;
    m.textContent = text || '';
    m.className = 'message' + (info ? ' info' : '');
  }

  var STEP_NAMES = { '1': '验证账号', '2': '选择服务器', '2.2': '打开工作台', '3': '连接服务中心' };

  /// The progress list of a sign-in, made on first use inside #progress.
  function stepList() {
    var list = $('steps'), box = $('progress');
    if (list || !box) return list;
    var head = L.el('div', 'notice');
    head.appendChild(L.el('div', 'title', '正在登录…')).id = 'progressTitle';
    box.appendChild(head);
    list = L.el('ol', 'steps');
    list.id = 'steps';
    STEPS.forEach(function (s) {
      var li = L.el('li', '', STEP_NAMES[s]);
      li.setAttribute('data-step', s);
      list.appendChild(li);
    });
    box.appendChild(list);
    return list;
  }

  /// Marks `step` as the current one in the progress list (earlier ones as done).
  function showStep(step) {
    var list = stepList();
    if (!list) return;
    var at = STEPS.indexOf(String(step));
    if (at < 0) return;
    Array.prototype.forEach.call(list.children, function (li) {
      var i = STEPS.indexOf(li.getAttribute('data-step'));
      li.className = i < at ? 'done' : i === at ? 'now' : '';
    });
    var title = $('progressTitle');
    if (title) title.textContent = step === '2.2' ? '正在打开工作台…' : step === '3' ? '正在连接服务中心…' : '正在登录…';
  }

  function bestServer() {
    var id = L.ef('ef_GetLoginInfo', ['SvrId']);
    if (!L.isServerId(id)) id = L.ef('ef_GetServerID', ['']);
    return L.isServerId(id) ? L.num(id, -1) : -1;
  }

  /// Keeps the server line at the bottom current while the client probes its servers.
  function watchServer() {
    var line = $('server');
    if (!line) return;
    function paint(cls, text) {
      line.textContent = '';
      line.appendChild(L.el('span', 'dot ' + cls));
      line.appendChild(document.createTextNode(text));
    }
    if (!L.hasClient()) {
      paint('bad', '请在 Lanyx 客户端中登录');
      return;
    }
    var started = Date.now();
    (function tick() {
      var id = bestServer();
      if (id >= 0) return paint('ok', '服务器 #' + id + ' 已就绪');
      if (Date.now() - started > 15000) paint('bad', '暂时无法连接服务器，正在重试…');
      else paint('wait', '正在检测服务器…');
      setTimeout(tick, 500);
    })();
  }

  var ERRORS = {
    400: '请输入正确的商家账号和客服编号。',
    403: '账号或密码错误，请重新输入。',
  };

  /// Signs in and hands the session to the client. `p`: boss, worker, password, remember,
  /// closeChat, relogin, web, and server (the best one when absent). Resolves to an error text, or '' when the client took over.
  function signIn(p) {
    var server = p.server !== undefined ? p.server : bestServer();
    if (L.hasClient() && server < 0) return Promise.resolve('暂时没有可用的服务器，请稍候再试。');
    showStep('1');
    return L.post('/cgi-bin/member/login', { boss: p.boss, worker: p.worker, password: p.password })
      .then(function (res) {
        if (res.status !== 200 || !res.data || typeof res.data.key !== 'string') {
          if (ERRORS[res.status]) return ERRORS[res.status];
          L.reportFailure(res.status || 500, 'login', 'bossId:' + p.boss + '|workerId:' + p.worker + '|status:' + res.status);
          return '网络异常，请稍后重试。';
        }
        if (!L.hasClient()) return '已通过验证。请在 Lanyx 客户端中登录以接待买家。';
        showStep('2');
        var d = res.data;
        L.ef('ef_SetAutoLoginInfo', [p.boss, p.worker, p.remember ? p.password : '']);
        L.ef('ef_GetLoginInfo', ['LUTC']);
        var flags = p.closeChat ? 0x20 : 0;
        var group = L.num(d.groupId, 0);
        if (p.relogin) L.ef('ef_OnReloginSuccess', [p.boss, p.worker, group, server, d.key, flags, p.web]);
        else L.ef('ef_OnWebLoginDone', [group, server, d.key, flags, p.web]);
        return '';
      });
  }

  function digits(text, max) {
    var t = String(text || '').trim();
    if (!/^[0-9]{1,10}$/.test(t)) return -1;
    var n = parseInt(t, 10);
    return n >= 1 && n <= max ? n : -1;
  }

  /// The sign-in form of mcs_login.htm.
  function initForm() {
    var relogin = L.query('mode') === 'relogin';
    var boss = $('boss'), worker = $('worker'), password = $('password');
    var remember = $('remember'), closeChat = $('closechat');
    var savedBoss = L.num(L.ef('ef_GetBossId', [], 0), 0), savedWorker = L.num(L.ef('ef_GetWorkId', [], 0), 0);
    var savedPassword = String(L.ef('ef_GetPassword', [], '') || '');
    boss.value = L.query('boss') || (savedBoss ? String(savedBoss) : '');
    worker.value = L.query('worker') || (savedWorker ? String(savedWorker) : '');
    if (savedPassword && String(savedBoss) === boss.value && String(savedWorker) === worker.value) {
      password.value = savedPassword;
      remember.checked = true;
    }
    try { closeChat.checked = global.localStorage.getItem('lanyx.closechat') === '1'; } catch (e) { /* no storage */ }
    if (relogin) {
      boss.readOnly = worker.readOnly = true;
      $('tag').textContent = '连接已断开 · 请重新登录';
    }
    (boss.value ? (worker.value ? password : worker) : boss).focus();

    var busy = false;
    $('form').addEventListener('submit', function (ev) {
      ev.preventDefault();
      if (busy) return;
      var b = digits(boss.value, 0xFFFFFFFF), w = digits(worker.value, 0xFFFF);
      if (b < 0) return showMessage('请输入商家账号（数字）。'), boss.focus();
      if (w < 0) return showMessage('请输入客服编号（1–65535）。'), worker.focus();
      if (!password.value) return showMessage('请输入密码。'), password.focus();
      try { global.localStorage.setItem('lanyx.closechat', closeChat.checked ? '1' : '0'); } catch (e) { /* no storage */ }
      busy = true;
      $('submit').disabled = true;
      showMessage('正在登录…', true);
      signIn({
        boss: b, worker: w, password: password.value, remember: remember.checked,
        closeChat: closeChat.checked, relogin: relogin, web: L.query('web') || location.host,
      }).then(function (error) {
        if (!error) {
          $('form').classList.add('hidden');
          $('progress').classList.remove('hidden');
          return;
        }
        busy = false;
        $('submit').disabled = false;
        showMessage(error, !L.hasClient());
      });
    });
    watchServer();
  }

  global.LanyxLogin = { signIn: signIn, showStep: showStep, showMessage: showMessage, watchServer: watchServer, bestServer: bestServer };

  // Called by the client in the login window once the home page is being opened.
  global.es_showLoginStep = function (step) {
    var progress = $('progress'), form = $('form');
    if (progress) progress.classList.remove('hidden');
    if (form) form.classList.add('hidden');
    showStep(step);
    return 1;
  };

  if (document.body.getAttribute('data-page') === 'mcs') initForm();
})(window);
