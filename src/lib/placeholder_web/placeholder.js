// Shows that the page reaches its host: one command in the desktop window, the gateway's
// status in a browser.
(function () {
  var out = document.getElementById('host');
  function show(text) {
    out.textContent = text;
    document.body.setAttribute('data-host-state', 'answered');
  }
  if (window.vantorHost) {
    window.vantorHost.invoke('get_host_info', {}).then(
      function (info) {
        show('Desktop host ' + info.appVersion + ' on ' + info.platform + '.');
        // The start-up report, as the console makes it once its first screen shows.
        return window.vantorHost.invoke('report_startup_ready', {});
      },
      function (error) { show('The host refused: ' + error); });
  } else {
    fetch('/api/v1/gateway/status').then(function (r) { return r.json(); }).then(
      function (status) { show('Served by the embedded gateway on port ' + status.port + '.'); },
      function (error) { show('The gateway did not answer: ' + error); });
  }
})();
