// The test pages' own script: tells the harness the page is up, and keeps what listeners saw
// so a test can read it back.
window.seen = [];
window.addEventListener("load", () => {
  window.vantorHost.invoke("test.ready", { href: location.href, origin: location.origin });
});
