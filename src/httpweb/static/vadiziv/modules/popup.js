/*
 * vadiziv module "popup": brief messages, alerts, prompts, free dialogs
 * (markup or iframe), loading indicators and notifications.
 *
 * Every function that shows something returns its id; popup.close(id) removes
 * it. The markup that pages may address:
 *   .ui-dialog[data-id=ID]              the dialog (kind class ui-dialog-alert,
 *                                       -prompt, -open, -msg, -loading, -notify)
 *     .dialog-header .dialog-title      the title (absent when title is false)
 *     .dialog-control-btn .btn-max      maximise / restore
 *     .dialog-control-btn .btn-close    close
 *     .dialog-content                   the content; for iframe dialogs it
 *                                       holds the iframe
 *     .dialog-btn .btn                  the buttons, in order
 *   .ui-dialog-mask[data-id=ID]         the modal backdrop
 *
 * Buttons: yes(data) is called for every button with data = {id, btnIndex
 * ("0" for the first button), btnText, el (the dialog, jQuery)}, plus
 * data.value for prompts. The first button leaves closing to the page
 * (popup.close(data.id)), because pages keep the dialog open while the
 * request it starts runs; any other button closes the dialog after yes()
 * returns, unless yes() returns false. Without yes() every button closes.
 * Options may give the buttons as btn: {btnText: [...], align, yes} or as
 * btnText / align / yes at the top level; btn may also be a list of texts.
 */
vadiziv.define("popup", function ($) {
  "use strict";

  var seq = 0;
  var zIndex = 19000;
  var timers = {};
  var ends = {};
  var iconNames = {
    0: "info-circle",
    1: "check-circle",
    2: "times-circle",
    3: "question-circle",
    4: "lock",
    5: "frown-o",
    6: "smile-o",
    7: "exclamation-circle"
  };

  function nextId() {
    seq += 1;
    return "popup" + seq;
  }

  function px(v) {
    if (v === undefined || v === null || v === "" || v === "auto") {
      return "";
    }
    return typeof v === "number" || /^\d+(\.\d+)?$/.test(String(v)) ? v + "px" : String(v);
  }

  function esc(text) {
    return $("<div>").text(text === undefined || text === null ? "" : String(text)).html();
  }

  // Normalises the button options of alert and prompt.
  function buttonsOf(options, fallback) {
    var btn = options.btn;
    var spec = {texts: fallback, align: options.align || "right", yes: options.yes};
    if ($.isArray(btn)) {
      spec.texts = btn;
    } else if (btn && typeof btn === "object") {
      if ($.isArray(btn.btnText)) {
        spec.texts = btn.btnText;
      }
      spec.align = btn.align || spec.align;
      spec.yes = btn.yes || spec.yes;
    } else if (btn === false) {
      spec.texts = [];
    }
    if ($.isArray(options.btnText)) {
      spec.texts = options.btnText;
    }
    return spec;
  }

  function controlsOf(options, defaults) {
    var c = options.controlBtn;
    if (c === undefined) {
      return defaults;
    }
    if (c === false || c === null) {
      return {max: false, close: false};
    }
    if ($.isArray(c)) {
      return {max: $.inArray("btnMax", c) >= 0, close: $.inArray("btnClose", c) >= 0};
    }
    if (typeof c === "object") {
      return {max: !!c.btnMax, close: !!c.btnClose};
    }
    return {max: false, close: !!c};
  }

  function addMask(id, z) {
    $('<div class="ui-dialog-mask"></div>').attr("data-id", id).css("z-index", z).appendTo("body");
  }

  function center($d, position) {
    var w = $d.outerWidth();
    var h = $d.outerHeight();
    var win = $(window);
    var left = Math.max(0, (win.width() - w) / 2);
    var top = Math.max(0, (win.height() - h) / 2);
    if (position === "top") {
      top = Math.min(top, 80);
    }
    $d.css({left: Math.round(left) + "px", top: Math.round(top) + "px"});
  }

  function makeDraggable($d) {
    $d.find(".dialog-header").addClass("dialog-draggable").on("mousedown", function (e) {
      if (e.which !== 1 || $(e.target).closest(".dialog-control-btn").length || $d.hasClass("dialog-maximized")) {
        return;
      }
      var start = {x: e.clientX, y: e.clientY, left: parseFloat($d.css("left")) || 0, top: parseFloat($d.css("top")) || 0};
      var win = $(window);
      $d.addClass("dialog-moving");
      $(document).on("mousemove.vdzdrag", function (m) {
        var left = start.left + m.clientX - start.x;
        var top = start.top + m.clientY - start.y;
        left = Math.min(Math.max(left, 40 - $d.outerWidth()), win.width() - 40);
        top = Math.min(Math.max(top, 0), win.height() - 40);
        $d.css({left: left + "px", top: top + "px"});
        m.preventDefault();
      }).on("mouseup.vdzdrag", function () {
        $d.removeClass("dialog-moving");
        $(document).off(".vdzdrag");
      });
      e.preventDefault();
    });
  }

  function makeResizable($d) {
    $('<span class="dialog-resize"></span>').appendTo($d).on("mousedown", function (e) {
      if (e.which !== 1) {
        return;
      }
      var start = {x: e.clientX, y: e.clientY, w: $d.outerWidth(), h: $d.outerHeight()};
      $d.addClass("dialog-moving");
      $(document).on("mousemove.vdzsize", function (m) {
        $d.css({width: Math.max(200, start.w + m.clientX - start.x) + "px",
                height: Math.max(120, start.h + m.clientY - start.y) + "px"});
        fitContent($d);
        m.preventDefault();
      }).on("mouseup.vdzsize", function () {
        $d.removeClass("dialog-moving");
        $(document).off(".vdzsize");
      });
      e.preventDefault();
      e.stopPropagation();
    });
  }

  // Gives the content area the height left over by header and buttons when
  // the dialog has a fixed height (iframe dialogs fill it).
  function fitContent($d) {
    if (!$d.data("fixedHeight") && !$d.hasClass("dialog-maximized")) {
      return;
    }
    var rest = $d.innerHeight() - $d.children(".dialog-header").outerHeight() -
        ($d.children(".dialog-btn").outerHeight() || 0);
    $d.children(".dialog-content").css("height", Math.max(0, rest) + "px");
  }

  function toggleMax($d) {
    if ($d.hasClass("dialog-maximized")) {
      var old = $d.data("restore") || {};
      $d.removeClass("dialog-maximized").css(old);
    } else {
      $d.data("restore", {left: $d.css("left"), top: $d.css("top"), width: $d[0].style.width, height: $d[0].style.height});
      $d.addClass("dialog-maximized").css({left: 0, top: 0, width: "100%", height: "100%"});
    }
    fitContent($d);
  }

  // Builds, inserts and places a framed dialog; returns its id.
  function frame(kind, options, body, buttons, defaultsControls) {
    var id = nextId();
    zIndex += 2;
    var modal = options.mask !== undefined ? !!options.mask : options.shade !== undefined ? !!options.shade : true;
    if (modal) {
      addMask(id, zIndex - 1);
    }
    var $d = $('<div class="ui-dialog" role="dialog"></div>')
        .addClass("ui-dialog-" + kind)
        .attr("data-id", id)
        .css({"z-index": zIndex, width: px(options.width) || "", height: px(options.height) || ""});
    if (options.className) {
      $d.addClass(options.className);
    }
    var controls = controlsOf(options, defaultsControls);
    var $ctl = $('<div class="dialog-control-btn"></div>');
    if (controls.max) {
      $ctl.append('<a class="btn-max" title="最大化" role="button"><i class="vadiziv-icon fa-window-maximize"></i></a>');
    }
    if (controls.close) {
      $ctl.append('<a class="btn-close" title="关闭" role="button"><i class="vadiziv-icon fa-times"></i></a>');
    }
    if (options.title !== false) {
      var $h = $('<div class="dialog-header"></div>');
      $h.append($('<div class="dialog-title"></div>').html(options.title === undefined ? "信息" : String(options.title)));
      $h.append($ctl);
      $d.append($h);
    } else if ($ctl.children().length) {
      $d.append($ctl.addClass("dialog-control-float"));
    }
    $d.append($('<div class="dialog-content"></div>').append(body));
    if (buttons && buttons.texts.length) {
      var $b = $('<div class="dialog-btn"></div>').addClass("dialog-btn-" + (buttons.align || "right"));
      $.each(buttons.texts, function (i, text) {
        $('<button type="button" class="btn btn-sm"></button>')
            .addClass(i === 0 ? "btn-primary" : "btn-default")
            .attr("data-index", String(i))
            .text(text)
            .appendTo($b);
      });
      $d.append($b);
    }
    $d.appendTo("body");
    if (px(options.height)) {
      $d.data("fixedHeight", true);
      fitContent($d);
    }
    center($d, options.position);
    if (options.offset && typeof options.offset === "object") {
      $d.css({left: px(options.offset.left) || $d.css("left"), top: px(options.offset.top) || $d.css("top")});
    }
    $d.on("click", ".btn-close", function () {
      close(id);
    });
    $d.on("click", ".btn-max", function () {
      toggleMax($d);
    });
    if (options.draggable) {
      makeDraggable($d);
    }
    if (options.resizable) {
      makeResizable($d);
    }
    if (typeof options.end === "function") {
      ends[id] = options.end;
    }
    if (buttons) {
      $d.on("click", ".dialog-btn .btn", function () {
        var index = $(this).attr("data-index");
        var data = {id: id, btnIndex: index, btnText: $(this).text(), el: $d};
        if (kind === "prompt") {
          data.value = $d.find(".dialog-input").val();
        }
        if (typeof buttons.yes !== "function") {
          close(id);
          return;
        }
        var keep = buttons.yes(data);
        if (index !== "0" && keep !== false) {
          close(id);
        }
      });
    }
    if (options.time > 0) {
      timers[id] = setTimeout(function () { close(id); }, options.time);
    }
    if (typeof options.create === "function") {
      options.create({id: id, el: $d});
    }
    return id;
  }

  function iconMarkup(icon) {
    if (icon === undefined || icon === null || icon === -1 || icon === "") {
      return "";
    }
    var name = iconNames[icon] || iconNames[0];
    return '<i class="dialog-icon dialog-icon-' + icon + ' vadiziv-icon fa-' + name + '"></i>';
  }

  function alert(options) {
    if (typeof options !== "object" || options === null) {
      options = {content: options};
    }
    var icon = iconMarkup(options.icon);
    var $body = $('<div class="dialog-text"></div>').html(options.content === undefined ? "" : String(options.content));
    var body = icon ? $('<div class="dialog-with-icon"></div>').append(icon).append($body) : $body;
    return frame("alert", $.extend({width: 380, draggable: true}, options), body,
                 buttonsOf(options, ["确定"]), {max: false, close: true});
  }

  function prompt(options) {
    options = options || {};
    var type = options.inputType || options.formType || "text";
    var $input = type === "textarea"
        ? $('<textarea class="form-control dialog-input" rows="3"></textarea>')
        : $('<input class="form-control dialog-input">').attr("type", type);
    $input.attr("placeholder", options.tips || "").val(options.value === undefined ? "" : options.value);
    var $body = $('<div class="dialog-prompt"></div>');
    if (options.tips) {
      $body.append($('<div class="dialog-tips"></div>').text(options.tips));
    }
    $body.append($input);
    var id = frame("prompt", $.extend({width: 360}, options), $body,
                   buttonsOf(options, ["确定", "取消"]), {max: false, close: true});
    $input.on("keydown", function (e) {
      if (e.which === 13 && type !== "textarea") {
        $('.ui-dialog[data-id="' + id + '"] .dialog-btn .btn').eq(0).click();
      }
    });
    setTimeout(function () { $input.focus(); }, 0);
    return id;
  }

  function open(options) {
    options = options || {};
    var body;
    if (options.type === "iframe") {
      body = $('<iframe class="dialog-iframe" frameborder="0" allowtransparency="true"></iframe>')
          .attr("src", options.content || "about:blank");
    } else {
      body = options.content === undefined ? "" : String(options.content);
    }
    var o = $.extend({}, options);
    if (o.mask === undefined && o.shade === undefined) {
      o.mask = true;
    }
    if (options.type === "iframe" && !o.height) {
      o.height = 480;
    }
    var id = frame("open", o, body, null, {max: false, close: true});
    if (options.type === "iframe") {
      $('.ui-dialog[data-id="' + id + '"]').addClass("ui-dialog-iframe");
    }
    return id;
  }

  function msg(text, options) {
    options = typeof options === "object" && options ? options : {};
    $(".ui-dialog-msg").each(function () {
      close($(this).attr("data-id"));
    });
    var id = nextId();
    zIndex += 2;
    var $d = $('<div class="ui-dialog ui-dialog-msg" role="alert"></div>')
        .attr("data-id", id)
        .css("z-index", zIndex)
        .append($('<div class="dialog-content"></div>').html(iconMarkup(options.icon)).append($("<span></span>").text(text === undefined || text === null ? "" : String(text))))
        .appendTo("body");
    center($d);
    var time = options.time === undefined ? 2000 : options.time;
    if (time > 0) {
      timers[id] = setTimeout(function () { close(id); }, time);
    }
    if (typeof options.end === "function") {
      ends[id] = options.end;
    }
    return id;
  }

  function loading(options) {
    options = typeof options === "object" && options ? options : {};
    var id = nextId();
    zIndex += 2;
    if (options.mask) {
      addMask(id, zIndex - 1);
    }
    var text = options.content || options.text || options.title || "";
    var $c = $('<div class="dialog-content"></div>').append('<i class="vadiziv-icon fa-spinner fa-pulse"></i>');
    if (text) {
      $c.append($('<span class="dialog-loading-text"></span>').text(text));
    }
    var $d = $('<div class="ui-dialog ui-dialog-loading" role="progressbar"></div>')
        .toggleClass("dialog-loading-with-text", !!text)
        .attr("data-id", id)
        .css("z-index", zIndex)
        .append($c)
        .appendTo("body");
    center($d);
    if (options.time > 0) {
      timers[id] = setTimeout(function () { close(id); }, options.time);
    }
    return id;
  }

  function notifyStack(pos) {
    var $s = $('.ui-notify-stack[data-pos="' + pos + '"]');
    if (!$s.length) {
      $s = $('<div class="ui-notify-stack"></div>').attr("data-pos", pos).addClass("ui-notify-" + pos).appendTo("body");
    }
    return $s;
  }

  function notify(options) {
    if (typeof options !== "object" || options === null) {
      options = {title: options};
    }
    var id = nextId();
    var pos = options.pos || "top-right";
    var $d = $('<div class="ui-dialog ui-dialog-notify" role="status"></div>').attr("data-id", id);
    if (options.width) {
      $d.css("width", px(options.width));
    }
    var $h = $('<div class="dialog-header"></div>')
        .append('<i class="vadiziv-icon fa-bell-o dialog-notify-icon"></i>')
        .append($('<div class="dialog-title"></div>').text(options.title === undefined ? "" : String(options.title)))
        .append('<div class="dialog-control-btn"><a class="btn-close" title="关闭" role="button"><i class="vadiziv-icon fa-times"></i></a></div>');
    $d.append($h);
    if (options.content !== undefined && options.content !== "") {
      $d.append($('<div class="dialog-content"></div>').html(String(options.content)));
    }
    $d.appendTo(notifyStack(pos));
    $d.on("click", ".btn-close", function (e) {
      e.stopPropagation();
      close(id);
    });
    if (typeof options.yes === "function") {
      $d.addClass("dialog-clickable").on("click", function () {
        if (options.yes({id: id, el: $d}) !== false) {
          close(id);
        }
      });
    }
    var time = options.time === undefined ? 4500 : options.time;
    if (time > 0) {
      timers[id] = setTimeout(function () { close(id); }, time);
    }
    if (typeof options.end === "function") {
      ends[id] = options.end;
    }
    return id;
  }

  function close(id) {
    if (id === undefined || id === null) {
      return;
    }
    id = String(id);
    if (timers[id]) {
      clearTimeout(timers[id]);
      delete timers[id];
    }
    var $d = $('.ui-dialog[data-id="' + id + '"]');
    var existed = $d.length > 0;
    $d.remove();
    $('.ui-dialog-mask[data-id="' + id + '"]').remove();
    var end = ends[id];
    delete ends[id];
    if (existed && end) {
      end(id);
    }
  }

  function closeAll(kind) {
    $(kind ? ".ui-dialog-" + kind : ".ui-dialog").each(function () {
      close($(this).attr("data-id"));
    });
  }

  // Keeps centred dialogs centred when the window changes size.
  $(window).on("resize", function () {
    $(".ui-dialog-msg, .ui-dialog-loading").each(function () {
      center($(this));
    });
    $(".ui-dialog.dialog-maximized").each(function () {
      fitContent($(this));
    });
  });

  return {
    msg: msg,
    alert: alert,
    prompt: prompt,
    open: open,
    loading: loading,
    notify: notify,
    close: close,
    closeAll: closeAll,
    escape: esc
  };
});
