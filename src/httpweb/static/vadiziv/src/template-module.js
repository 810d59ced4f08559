/*
 * vadiziv module "template": art-template's browser build (appended before
 * this line) as a kit module. template(id, data) renders the element with
 * that id (a <script type="text/html"> block) against data and returns the
 * markup; template.defaults.rules holds the syntax rules, the second of which
 * the layout switches to the "{%" ... "%}" delimiters.
 */
vadiziv.define("template", function () {
  "use strict";
  return window.template;
});
