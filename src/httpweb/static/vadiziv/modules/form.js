/*
 * vadiziv module "form": form controls beyond Bootstrap's.
 *
 *   $(selector).switch({size: "xs" | "sm" | ""})
 *     Turns the inputs marked data-toggle="switch" (the matched elements
 *     themselves and those inside them) into on/off switches. A switch starts
 *     on when its input has data-action="true". Turning one updates the
 *     input's data-action and checked state and triggers "switch-change" on
 *     the input; the event bubbles, so handlers bound on the document receive
 *     it as handler(event, {action: true|false, ele: $(input)}).
 *     Calling it again on the same inputs does nothing to switches already
 *     built.
 */
vadiziv.define("form", function ($) {
  "use strict";

  function build(input, options) {
    var $input = $(input);
    if ($input.data("vadizivSwitch")) {
      return;
    }
    var on = String($input.attr("data-action")) === "true";
    var size = options.size ? " vadiziv-switch-" + options.size : "";
    var $sw = $('<span class="vadiziv-switch' + size + '" role="switch" tabindex="0"><span class="switch-handle"></span></span>');
    $input.data("vadizivSwitch", $sw).addClass("vadiziv-switch-input").prop("checked", on);
    $sw.toggleClass("on", on).attr("aria-checked", on ? "true" : "false");
    if ($input.prop("disabled")) {
      $sw.addClass("disabled");
    }
    $input.after($sw);
    $sw.on("click keydown", function (e) {
      if (e.type === "keydown" && e.which !== 13 && e.which !== 32) {
        return;
      }
      e.preventDefault();
      if ($input.prop("disabled")) {
        return;
      }
      var next = !$sw.hasClass("on");
      $sw.toggleClass("on", next).attr("aria-checked", next ? "true" : "false");
      $input.attr("data-action", next ? "true" : "false").prop("checked", next);
      $input.trigger("switch-change", [{action: next, ele: $input}]);
    });
  }

  $.fn.switch = function (options) {
    options = $.extend({size: ""}, options);
    var selector = '[data-toggle="switch"]';
    this.filter(selector).add(this.find(selector)).each(function () {
      build(this, options);
    });
    return this;
  };

  return {
    switch: function (target, options) {
      return $(target || document.body).switch(options);
    }
  };
});
