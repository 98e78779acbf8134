// The demonstration shop. "联系卖家" hands a web-presence request to the buyer's IM platform
// through LanyxShop.talkToSeller: a "corvane:" link the IM platform's handler takes.
(function (global) {
  'use strict';
  var L = global.Lanyx, $ = L.$, el = L.el;

  var GOODS = [
    { id: 8101, title: '北欧实木床头柜 简约小户型收纳', price: '299.00', color: '#d9c6a5' },
    { id: 8102, title: '纯棉四件套 1.8m 床品 水洗棉', price: '189.00', color: '#b7cbe0' },
    { id: 8103, title: '陶瓷餐具套装 家用 釉下彩 28 件', price: '259.00', color: '#e3d5c5' },
    { id: 8104, title: '加厚珊瑚绒毛毯 午睡毯 150×200', price: '79.90', color: '#d6b7c4' },
    { id: 8105, title: '折叠收纳箱 带盖 大号 三只装', price: '69.00', color: '#c4d6c0' },
    { id: 8106, title: '竹纤维浴巾 吸水 不掉毛 两条装', price: '59.00', color: '#c9dde3' },
    { id: 8107, title: '落地灯 护眼 客厅 卧室 遥控调光', price: '239.00', color: '#e6dcb8' },
    { id: 8108, title: '记忆棉枕头 慢回弹 护颈 单只', price: '129.00', color: '#d3cce3' },
  ];

  function hex(bytes) {
    var out = '';
    var a = new Uint8Array(bytes);
    (global.crypto || {}).getRandomValues ? global.crypto.getRandomValues(a)
                                           : a.forEach(function (_, i) { a[i] = Math.random() * 256; });
    a.forEach(function (b) { out += (b < 16 ? '0' : '') + b.toString(16).toUpperCase(); });
    return out;
  }

  /// Hands the visit to the IM platform the way a buyer's browser does: a "corvane:" link,
  /// which the desktop passes to the platform's handler (lanyx-yomi open). The visitor's number
  /// stays the same for this browser tab, as a signed-in buyer's would.
  function talkThroughCorvaneLink(request) {
    var uin = Number(sessionStorage.getItem('lanyxVisitorUin'));
    if (!uin) {
      uin = 40001 + Math.floor(Math.random() * 9000);
      sessionStorage.setItem('lanyxVisitorUin', String(uin));
    }
    var link = 'corvane:visit?uin=' + uin + '&service=7&sigt=' + hex(8) + '&sigu=' + hex(8) +
        '&boss=' + request.bossId + '&item=' + request.itemId;
    // A hidden frame hands the link to the desktop and leaves the shop page where it is.
    var frame = document.createElement('iframe');
    frame.style.display = 'none';
    frame.src = link;
    document.body.appendChild(frame);
    setTimeout(function () { frame.remove(); }, 5000);
    return { ok: true, message: '已请求 Yomi 联系客服（访客 ' + uin + '），请稍候。' };
  }

  /// talkToSeller takes {bossId, shopName, itemId, itemTitle, pageUrl} and returns {ok, message}
  /// or a Promise of it; a page embedding the shop may replace it.
  global.LanyxShop = global.LanyxShop || {
    bossId: 12345,
    shopName: '蓝溪家居旗舰店',
    talkToSeller: talkThroughCorvaneLink,
  };

  function notice(text, ok) {
    var n = $('notice');
    n.textContent = text;
    n.className = 'notice' + (ok ? ' ok' : '');
  }

  function talk(item) {
    var shop = global.LanyxShop;
    var request = {
      bossId: shop.bossId, shopName: shop.shopName,
      itemId: item ? item.id : 0, itemTitle: item ? item.title : '', pageUrl: location.href,
    };
    if (typeof shop.talkToSeller !== 'function') {
      return notice('在线咨询需要 Yomi：请安装并登录 Yomi 后再点“联系卖家”。');
    }
    notice('正在为您联系客服…', true);
    Promise.resolve(shop.talkToSeller(request)).then(function (r) {
      notice(r && r.message ? r.message : r && r.ok ? '已通知客服，请在 Yomi 中查看对话。' : '暂时无法联系客服，请稍后再试。', !!(r && r.ok));
    }, function () {
      notice('暂时无法联系客服，请稍后再试。');
    });
  }

  var box = $('goods');
  GOODS.forEach(function (g) {
    var item = el('div', 'item');
    var pic = el('div', 'pic');
    pic.style.background = g.color;
    item.appendChild(pic);
    item.appendChild(el('div', 'title', g.title));
    item.appendChild(el('div', 'price', '¥ ' + g.price));
    var ask = el('button', '', '咨询这件商品');
    ask.addEventListener('click', function () { talk(g); });
    item.appendChild(ask);
    box.appendChild(item);
  });
  $('talk').addEventListener('click', function () { talk(null); });
})(window);
