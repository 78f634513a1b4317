// The local relay page's script. Every call is a POST of a JSON body to the relay; a refused
// call shows the relay's code in the error paragraph. Texts from the relay or the page it
// shows are only ever inserted as text, never as HTML.
(function () {
  'use strict';

  var redeemForm = document.getElementById('redeem');
  var tokenInput = document.getElementById('token');
  var statusLine = document.getElementById('status');
  var errorLine = document.getElementById('error');
  var refreshButton = document.getElementById('refresh');
  var screen = document.getElementById('screen');
  var controls = document.getElementById('controls');

  var source = null;          // the open picture stream, at most one
  var inputBound = false;     // the picture takes the person's input
  var inputQueue = Promise.resolve();  // keeps the gestures in the order they were made

  function post(path, body) {
    return fetch(path, {
      method: 'POST',
      headers: {'Content-Type': 'application/json'},
      body: JSON.stringify(body),
      credentials: 'same-origin',
      cache: 'no-store'
    }).then(function (res) {
      return res.text().then(function (text) {
        if (!res.ok) throw new Error(text.trim() || String(res.status));
        return text ? JSON.parse(text) : {};
      });
    });
  }

  function showError(err) {
    var message = err && err.message ? err.message : String(err);
    errorLine.textContent = message;
    // A lapsed relay session needs a new token.
    if (message === 'relay_expired') redeemForm.hidden = false;
  }

  function clearError() {
    errorLine.textContent = '';
  }

  function removeChildren(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
  }

  function showPicture(url) {
    screen.src = url;
    screen.hidden = false;
  }

  function addControl(control, index) {
    var form = document.createElement('form');
    var label = document.createElement('label');
    label.textContent = String(control.id) + ' \u00b7 ' + String(control.action);
    form.appendChild(label);
    var input = null;
    if (control.action !== 'click') {
      input = document.createElement('input');
      input.type = 'password';
      input.autocomplete = 'off';
      input.id = 'control-' + index;
      label.htmlFor = input.id;
      form.appendChild(input);
    }
    var button = document.createElement('button');
    button.type = 'submit';
    button.textContent = '\u6267\u884c\u5df2\u6388\u6743\u7684\u64cd\u4f5c';
    form.appendChild(button);
    form.addEventListener('submit', function (event) {
      event.preventDefault();
      var value = input ? input.value : '';
      if (input) input.value = '';
      post('/action', {index: index, value: value}).then(function () {
        clearError();
        return loadView();
      }).catch(showError);
    });
    controls.appendChild(form);
  }

  function loadView() {
    removeChildren(controls);
    return post('/view', {}).then(function (view) {
      clearError();
      if (view.mode === 'screencast') {
        statusLine.textContent = '\u6709\u4eba\u6b63\u5728\u5904\u7406\u6b64\u6848\u4f8b\uff08\u539f\u56e0\uff1a' + String(view.reason) +
            '\uff09\u3002\u8bf7\u76f4\u63a5\u5728\u753b\u9762\u4e2d\u64cd\u4f5c\uff1b\u952e\u76d8\u8f93\u5165\u4e0d\u4f1a\u88ab\u8bb0\u5f55\u3002';
        startStream();
        return;
      }
      statusLine.textContent = '\u5f53\u524d\u7b7e\u540d\u6b65\u9aa4\u5141\u8bb8\u7684\u63a7\u4ef6\u5982\u4e0b\u3002';
      showPicture('data:image/png;base64,' + view.screenshot);
      (view.controls || []).forEach(function (control, index) {
        addControl(control, index);
      });
    }).catch(showError);
  }

  function startStream() {
    if (source) return;
    source = new EventSource('/stream');
    source.addEventListener('frame', function (event) {
      showPicture('data:image/jpeg;base64,' + event.data);
    });
    source.onerror = function () {
      if (source) source.close();
      source = null;
      statusLine.textContent = '\u753b\u9762\u6d41\u5df2\u7ed3\u675f\uff1a\u4f1a\u8bdd\u5df2\u4ea4\u56de\uff0c\u6216\u63a5\u7ba1\u5df2\u8fc7\u671f\u3002';
    };
    bindInput();
  }

  // The point of a pointer event in the picture's own pixels.
  function pointOf(event) {
    var width = screen.clientWidth || 1;
    var height = screen.clientHeight || 1;
    return {
      x: Math.round(event.offsetX * screen.naturalWidth / width),
      y: Math.round(event.offsetY * screen.naturalHeight / height)
    };
  }

  function sendInput(events) {
    inputQueue = inputQueue.then(function () {
      return post('/input', {events: events});
    }).then(function () {
      clearError();
    }, showError);
  }

  function bindInput() {
    if (inputBound) return;
    inputBound = true;
    screen.tabIndex = 0;
    screen.addEventListener('mousedown', function (event) {
      event.preventDefault();
      screen.focus();
      var p = pointOf(event);
      sendInput([
        {type: 'mouseMoved', x: p.x, y: p.y, button: 'none'},
        {type: 'mousePressed', x: p.x, y: p.y, button: 'left'}
      ]);
    });
    screen.addEventListener('mouseup', function (event) {
      var p = pointOf(event);
      sendInput([{type: 'mouseReleased', x: p.x, y: p.y, button: 'left'}]);
    });
    screen.addEventListener('wheel', function (event) {
      event.preventDefault();
      var p = pointOf(event);
      sendInput([{type: 'mouseWheel', x: p.x, y: p.y, deltaY: Math.round(event.deltaY)}]);
    }, {passive: false});
    screen.addEventListener('keydown', function (event) {
      event.preventDefault();
      var key = {type: 'keyDown', key: event.key, code: event.code};
      if (event.key.length === 1) key.text = event.key;
      sendInput([key]);
    });
    screen.addEventListener('keyup', function (event) {
      event.preventDefault();
      sendInput([{type: 'keyUp', key: event.key, code: event.code}]);
    });
  }

  redeemForm.addEventListener('submit', function (event) {
    event.preventDefault();
    post('/redeem', {token: tokenInput.value}).then(function () {
      tokenInput.value = '';
      redeemForm.hidden = true;
      clearError();
      return loadView();
    }).catch(showError);
  });

  refreshButton.addEventListener('click', function () {
    loadView();
  });
})();
