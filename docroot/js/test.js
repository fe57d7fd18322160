// The client script: wg.init receives the main container's element id.
var wg = {
  init: function (options) {
    var element = document.getElementById(options.containerId);
    if (element) element.setAttribute('data-wg-init', String(Number(element.getAttribute('data-wg-init') || 0) + 1));
  }
};
