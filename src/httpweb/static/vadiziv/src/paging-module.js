/*
 * vadiziv module "paging": the Bootstrap paginator plug-in (appended before
 * this line) under the kit's name.
 *
 *   $("ul").paging({currentPage, totalPages, size, alignment, numberOfPages,
 *                   onPageClicked(event, originalEvent, type, page),
 *                   itemTexts(type, page, current),
 *                   tooltipTitles(type, page, current),
 *                   pageUrl(type, page, current)})
 *   Item types: "first", "prev", "next", "last", "page".
 * size "mini" and "small" draw the small pager; alignment "center" and
 * "right" place it (Bootstrap 3's pager has no alignment of its own).
 */
vadiziv.define("paging", function ($) {
  "use strict";
  var sizes = {mini: "small", small: "small", large: "large"};

  $.fn.paging = function (options) {
    options = $.extend({}, options);
    var align = String(options.alignment || "left").toLowerCase();
    var o = $.extend({}, options, {
      bootstrapMajorVersion: 3,
      size: sizes[String(options.size || "").toLowerCase()] || "normal",
      containerClass: "vadiziv-paging vadiziv-paging-" + align
    });
    return this.bootstrapPaginator(o);
  };
  return {
    render: function (el, options) {
      return $(el).paging(options);
    }
  };
});
