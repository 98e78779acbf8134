// Notices are markup from the marketplace, shown as markup. DOMPurify cleans them into a
// fragment that goes into the page as it is: serialising and parsing it again is what lets
// markup change meaning (mutation XSS), so nothing here does either.
var PURIFY = { USE_PROFILES: { html: true }, RETURN_DOM_FRAGMENT: true };

function win_onload() {
  try {
    var text = window.external.ef_GetValueByParameter("bazaro:NotifyMsg");
    var link = document.getElementById("errinfo").getElementsByTagName("a")[0];
    link.replaceChildren(DOMPurify.sanitize(text == null ? "" : String(text), PURIFY));
  } catch (e) {}
}

function onviewdetail(event) {
  if (event) event.preventDefault();
  try { window.external.ef_OpenInNewWindow("bazaro://notify/", 0, 0); } catch (e) {}
  return false;
}

window.addEventListener("load", win_onload);
document.addEventListener("DOMContentLoaded", function () {
  document.getElementById("errinfo").addEventListener("click", onviewdetail);
});
document.addEventListener("contextmenu", function (e) { e.preventDefault(); });
