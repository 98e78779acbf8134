// After the session was lost: the client re-probes its servers and, five seconds later, calls
// es_doRelogin with the best one. With a remembered password the agent is signed in again
// without a word; otherwise the member center's form asks for it.
(function (global) {
  'use strict';
  var L = global.Lanyx, $ = L.$, Login = global.LanyxLogin;
  var countdown = null;

  function start() {
    $('retry').classList.add('hidden');
    $('waiting').classList.remove('hidden');
    $('progress').classList.add('hidden');
    Login.showMessage('');
    var left = 5;
    $('count').textContent = String(left);
    clearInterval(countdown);
    countdown = setInterval(function () {
      left = Math.max(0, left - 1);
      $('count').textContent = String(left);
      if (left === 0) clearInterval(countdown);
    }, 1000);
    if (!L.hasClient()) {
      clearInterval(countdown);
      Login.showMessage('请在 Lanyx 客户端中重新登录。');
      return;
    }
    L.ef('ef_StartRelogin', []);
  }

  function fail(text) {
    clearInterval(countdown);
    $('waiting').classList.add('hidden');
    $('progress').classList.add('hidden');
    Login.showMessage(text);
    $('retry').classList.remove('hidden');
  }

  global.es_doRelogin = function (bossId, workerId, serverId, loginTime) {
    clearInterval(countdown);
    var boss = L.num(bossId, 0), worker = L.num(workerId, 0);
    L.log('relogin', boss, worker, serverId, loginTime);
    if (!L.isServerId(serverId)) return fail('暂时没有可用的服务器，请检查网络后重试。'), 1;
    var password = String(L.ef('ef_GetPassword', [], '') || '');
    var sameAgent = L.num(L.ef('ef_GetBossId', [], 0), 0) === boss && L.num(L.ef('ef_GetWorkId', [], 0), 0) === worker;
    if (!boss || !worker || !password || !sameAgent) {
      location.href = '/mcs_login.htm?mode=relogin&boss=' + boss + '&worker=' + worker +
                      '&web=' + encodeURIComponent(location.host);
      return 1;
    }
    $('waiting').classList.add('hidden');
    $('progress').classList.remove('hidden');
    var closeChat = false;
    try { closeChat = global.localStorage.getItem('lanyx.closechat') === '1'; } catch (e) { /* no storage */ }
    Login.signIn({
      boss: boss, worker: worker, password: password, remember: true, closeChat: closeChat,
      relogin: true, web: location.host, server: L.num(serverId, -1),
    }).then(function (error) { if (error) fail(error); });
    return 1;
  };

  $('retry').addEventListener('click', start);
  Login.watchServer();
  start();
})(window);
