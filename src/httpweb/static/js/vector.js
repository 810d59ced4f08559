/*
 * Victor: the sign-in page's animated background, a slowly drifting mesh of
 * triangles lit by a wandering light, drawn on a canvas.
 *
 *   var victor = new Victor("container", "output");  // element ids
 *   victor(["#002c4a", "#005584"]).set();             // colour pair, start
 *
 * The first colour is the shade, the second the lit colour. victor(pair)
 * returns an object with set() (start or restart with the pair), stop() and
 * resize(). The canvas follows the container's size; drawing pauses while the
 * page is hidden and is capped at 30 frames a second.
 */
(function (window, document) {
  "use strict";

  function byId(el) {
    return typeof el === "string" ? document.getElementById(el) : el;
  }

  function parseColor(hex) {
    var h = String(hex || "#000000").replace("#", "");
    if (h.length === 3) {
      h = h.charAt(0) + h.charAt(0) + h.charAt(1) + h.charAt(1) + h.charAt(2) + h.charAt(2);
    }
    var n = parseInt(h, 16) || 0;
    return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  }

  function mix(a, b, t) {
    t = Math.max(0, Math.min(1, t));
    return "rgb(" + Math.round(a[0] + (b[0] - a[0]) * t) + "," +
        Math.round(a[1] + (b[1] - a[1]) * t) + "," +
        Math.round(a[2] + (b[2] - a[2]) * t) + ")";
  }

  function Victor(containerId, outputId) {
    var container = byId(containerId);
    var output = byId(outputId) || container;
    var canvas = document.createElement("canvas");
    var ctx = canvas.getContext("2d");
    canvas.style.display = "block";
    if (output) {
      output.appendChild(canvas);
    }

    var shade = parseColor("#002c4a");
    var lit = parseColor("#005584");
    var points = [];
    var cols = 0;
    var rows = 0;
    var width = 0;
    var height = 0;
    var frame = 0;
    var last = 0;
    var running = false;
    var started = Date.now();

    function build() {
      var box = container || document.documentElement;
      width = Math.max(1, box.clientWidth || window.innerWidth);
      height = Math.max(1, box.clientHeight || window.innerHeight);
      var ratio = Math.min(window.devicePixelRatio || 1, 2);
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
      canvas.style.width = width + "px";
      canvas.style.height = height + "px";
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      var cell = 120;
      cols = Math.ceil(width / cell) + 2;
      rows = Math.ceil(height / cell) + 2;
      var cw = (width + cell * 2) / (cols - 1);
      var ch = (height + cell * 2) / (rows - 1);
      points = [];
      for (var j = 0; j < rows; j++) {
        for (var i = 0; i < cols; i++) {
          points.push({
            x: i * cw - cell + (Math.random() - 0.5) * cw * 0.6,
            y: j * ch - cell + (Math.random() - 0.5) * ch * 0.6,
            ax: 6 + Math.random() * 14,
            ay: 6 + Math.random() * 14,
            phase: Math.random() * Math.PI * 2,
            speed: 0.2 + Math.random() * 0.35
          });
        }
      }
    }

    function position(p, t) {
      return [p.x + Math.cos(t * p.speed + p.phase) * p.ax, p.y + Math.sin(t * p.speed * 0.8 + p.phase) * p.ay];
    }

    function draw(now) {
      var t = (now - started) / 1000;
      var lx = width * (0.5 + 0.35 * Math.cos(t * 0.11));
      var ly = height * (0.45 + 0.3 * Math.sin(t * 0.17));
      var reach = Math.sqrt(width * width + height * height) * 0.65;
      var pos = [];
      for (var k = 0; k < points.length; k++) {
        pos.push(position(points[k], t));
      }
      ctx.fillStyle = mix(shade, lit, 0);
      ctx.fillRect(0, 0, width, height);
      for (var j = 0; j < rows - 1; j++) {
        for (var i = 0; i < cols - 1; i++) {
          var a = pos[j * cols + i];
          var b = pos[j * cols + i + 1];
          var c = pos[(j + 1) * cols + i];
          var d = pos[(j + 1) * cols + i + 1];
          triangle(a, b, d, lx, ly, reach);
          triangle(a, d, c, lx, ly, reach);
        }
      }
    }

    function triangle(a, b, c, lx, ly, reach) {
      var cx = (a[0] + b[0] + c[0]) / 3;
      var cy = (a[1] + b[1] + c[1]) / 3;
      var dx = cx - lx;
      var dy = cy - ly;
      var light = 1 - Math.sqrt(dx * dx + dy * dy) / reach;
      // A facet term from the triangle's orientation gives the mesh its depth.
      var facet = ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])) > 0 ? 0.06 : -0.06;
      var tone = mix(shade, lit, light * 0.95 + facet + 0.05);
      ctx.beginPath();
      ctx.moveTo(a[0], a[1]);
      ctx.lineTo(b[0], b[1]);
      ctx.lineTo(c[0], c[1]);
      ctx.closePath();
      ctx.fillStyle = tone;
      ctx.strokeStyle = tone;
      ctx.lineWidth = 1;
      ctx.fill();
      ctx.stroke();
    }

    function tick(now) {
      if (!running) {
        return;
      }
      frame = window.requestAnimationFrame(tick);
      if (document.hidden || now - last < 33) {
        return;
      }
      last = now;
      draw(now);
    }

    function start() {
      build();
      draw(performance.now());
      if (!running) {
        running = true;
        frame = window.requestAnimationFrame(tick);
      }
    }

    var controls = {
      set: function () {
        start();
        return controls;
      },
      stop: function () {
        running = false;
        window.cancelAnimationFrame(frame);
        return controls;
      },
      resize: function () {
        build();
        draw(performance.now());
        return controls;
      }
    };

    var resizeTimer = 0;
    window.addEventListener("resize", function () {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(function () {
        if (running) {
          controls.resize();
        }
      }, 120);
    });

    function theme(pair) {
      if (pair && pair.length >= 2) {
        shade = parseColor(pair[0]);
        lit = parseColor(pair[1]);
      }
      return controls;
    }
    theme.set = controls.set;
    theme.stop = controls.stop;
    theme.resize = controls.resize;
    return theme;
  }

  Victor.themes = [
    ["#002c4a", "#005584"],
    ["#35ac03", "#3f4303"],
    ["#ac0908", "#cd5726"],
    ["#18bbff", "#00486b"]
  ];

  window.Victor = Victor;
})(window, document);
