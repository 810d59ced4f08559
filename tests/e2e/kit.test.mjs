// The UI kit as the pages use it: loader, popup, template, paging, switch and
// Bootstrap's plug-ins, exercised inside a real console page.
import { after, before, beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import { kitReady, launchBrowser, pollUntil, signIn, startConsole, watchPage } from "./harness.mjs";

let bed;
let browser;
let page;
let problems;

before(async () => {
  bed = await startConsole();
  browser = await launchBrowser();
  await signIn(browser, bed);
});

after(async () => {
  await browser?.close();
  await bed?.stop();
});

beforeEach(async () => {
  await page?.close();
  page = await browser.newPage();
  problems = watchPage(page);
  await page.clock.install();
  await page.goto(bed.url("/connectservice"));
  await kitReady(page);
});

const dialog = (id) => page.locator(`.ui-dialog[data-id="${id}"]`);

test("loader calls back with modules in order, after earlier calls, and loads plain scripts and registered paths", async () => {
  const got = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const order = [];
        vadiziv(["form", "popup"], (form, popup) => {
          order.push(["first", typeof form.switch, typeof popup.alert]);
        });
        vadiziv(["../../../static/js/vector.js", "cookies", "template", "paging"], (vec, cookies, template, paging) => {
          order.push(["second", typeof vec, typeof window.Victor, typeof cookies, typeof template, typeof $.fn.paging]);
        });
        vadiziv([], () => {
          order.push(["third"]);
          resolve(order);
        });
      }),
  );
  assert.deepEqual(got, [
    ["first", "function", "function"],
    ["second", "undefined", "function", "function", "function", "function"],
    ["third"],
  ]);
  // The cookie plug-in works as $.cookie.
  const cookie = await page.evaluate(() => {
    $.cookie("kit_test", "a b&c", { path: "/" });
    return [$.cookie("kit_test"), document.cookie.includes("kit_test=")];
  });
  assert.deepEqual(cookie, ["a b&c", true]);
});

test("a callback that throws does not stop the callbacks queued behind it", async () => {
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  const got = await page.evaluate(
    () =>
      new Promise((resolve) => {
        vadiziv(["popup"], () => {
          throw new Error("page script failed");
        });
        vadiziv(["popup"], (popup) => resolve(typeof popup.msg));
      }),
  );
  assert.equal(got, "function");
  await page.clock.runFor(10);
  await pollUntil(() => errors.some((m) => m.includes("page script failed")), { what: "the page error" });
  problems.length = 0;
});

test("alert: title, content, icon, buttons in order; yes gets btnIndex; later buttons close", async () => {
  const id = await page.evaluate(() => {
    window.yesCalls = [];
    return popupX.alert({
      title: "信息框",
      content: "确认退出登录吗？",
      icon: 3,
      mask: true,
      btn: { btnText: ["确认", "取消"], align: "right" },
      yes: (data) => window.yesCalls.push([data.btnIndex, data.id]),
    });
  });
  const d = dialog(id);
  assert.equal(await d.locator(".dialog-title").textContent(), "信息框");
  assert.equal(await d.locator(".dialog-content").innerText(), "确认退出登录吗？");
  assert.equal(await d.locator(".dialog-icon-3").count(), 1);
  assert.deepEqual(await d.locator(".dialog-btn .btn").allTextContents(), ["确认", "取消"]);
  assert.equal(await d.locator(".dialog-btn").evaluate((e) => getComputedStyle(e).textAlign), "right");
  assert.equal(await page.locator(`.ui-dialog-mask[data-id="${id}"]`).count(), 1);

  // The first button leaves the dialog open for the page to use.
  await d.locator(".dialog-btn .btn").nth(0).click();
  assert.deepEqual(await page.evaluate(() => window.yesCalls), [["0", id]]);
  assert.equal(await d.count(), 1);
  // A page can mark the first button busy while its request runs.
  await page.evaluate((i) => {
    $(`.ui-dialog[data-id="${i}"] .dialog-btn .btn`).eq(0).text("请求中..").prop("disabled", true);
  }, id);
  assert.equal(await d.locator(".dialog-btn .btn").nth(0).isDisabled(), true);

  await d.locator(".dialog-btn .btn").nth(1).click();
  assert.deepEqual(await page.evaluate(() => window.yesCalls), [["0", id], ["1", id]]);
  assert.equal(await d.count(), 0);
  assert.equal(await page.locator(`.ui-dialog-mask[data-id="${id}"]`).count(), 0);
});

test("alert and prompt take their button options in either place", async () => {
  const cases = [
    [{ btn: { btnText: ["A", "B", "C"], align: "center" } }, ["A", "B", "C"], "center"],
    [{ btnText: ["X"], align: "left" }, ["X"], "left"],
    [{ btn: ["一", "二"] }, ["一", "二"], "right"],
    [{}, ["确定"], "right"],
  ];
  for (const [opts, texts, align] of cases) {
    const id = await page.evaluate((o) => popupX.alert({ title: "t", content: "c", ...o }), opts);
    const d = dialog(id);
    assert.deepEqual(await d.locator(".dialog-btn .btn").allTextContents(), texts, JSON.stringify(opts));
    assert.equal(await d.locator(".dialog-btn").evaluate((e) => getComputedStyle(e).textAlign), align);
    // Without yes() every button closes.
    await d.locator(".dialog-btn .btn").last().click();
    assert.equal(await d.count(), 0, JSON.stringify(opts));
  }
});

test("prompt hands the entered value to yes", async () => {
  const id = await page.evaluate(() => {
    window.promptCalls = [];
    return popupX.prompt({
      title: "账号充值",
      tips: "输入充值金额,最低5元",
      inputType: "text",
      mask: true,
      draggable: true,
      btn: { btnText: ["确认", "取消"], align: "center" },
      yes: (data) => window.promptCalls.push([data.btnIndex, data.value]),
    });
  });
  const d = dialog(id);
  assert.equal(await d.locator(".dialog-title").textContent(), "账号充值");
  assert.equal(await d.locator(".dialog-input").getAttribute("placeholder"), "输入充值金额,最低5元");
  await d.locator(".dialog-input").fill("12.5");
  await d.locator(".dialog-btn .btn").nth(0).click();
  await d.locator(".dialog-input").fill("");
  await d.locator(".dialog-btn .btn").nth(1).click();
  assert.deepEqual(await page.evaluate(() => window.promptCalls), [
    ["0", "12.5"],
    ["1", ""],
  ]);
  assert.equal(await d.count(), 0);
});

test("open: iframe and markup dialogs, size, controls, create callback", async () => {
  const frameUrl = bed.url("/connectservice?inner=1");
  const vp = page.viewportSize();
  const aId = await page.evaluate((url) => {
    window.created = [];
    return popupX.open({
      type: "iframe",
      title: "注册账号",
      content: url,
      width: 680,
      height: 580,
      mask: false,
      draggable: true,
      resizable: true,
      controlBtn: { btnMax: true, btnClose: true },
      create: (data) => window.created.push(data.id),
    });
  }, frameUrl);
  const a = dialog(aId);
  assert.deepEqual(await page.evaluate(() => window.created), [aId]);
  assert.equal(await a.locator(".dialog-title").textContent(), "注册账号");
  assert.equal(await a.locator("iframe").getAttribute("src"), frameUrl);
  const box = await a.boundingBox();
  assert.deepEqual([box.width, box.height], [680, 580]);
  assert.equal(await page.locator(`.ui-dialog-mask[data-id="${aId}"]`).count(), 0);
  assert.equal(await a.locator(".dialog-control-btn .btn-max").count(), 1);
  assert.equal(await a.locator(".dialog-control-btn .btn-close").count(), 1);
  // The iframe gets the rest of the height below the header.
  const frameBox = await a.locator("iframe").boundingBox();
  assert.ok(frameBox.height > 480 && frameBox.height < 580, `iframe height ${frameBox.height}`);

  // Maximise fills the window; a second click restores.
  await a.locator(".btn-max").click();
  const max = await a.boundingBox();
  assert.deepEqual([max.width, max.height], [vp.width, vp.height]);
  await a.locator(".btn-max").click();
  const restored = await a.boundingBox();
  assert.deepEqual([restored.width, restored.height], [680, 580]);

  // Dragging the header moves the dialog.
  const start = await a.boundingBox();
  await page.mouse.move(start.x + 100, start.y + 20);
  await page.mouse.down();
  await page.mouse.move(start.x + 60, start.y + 60, { steps: 4 });
  await page.mouse.up();
  const moved = await a.boundingBox();
  assert.deepEqual([moved.x - start.x, moved.y - start.y], [-40, 40]);

  // The resize handle changes the size.
  const grip = await a.locator(".dialog-resize").boundingBox();
  await page.mouse.move(grip.x + 5, grip.y + 5);
  await page.mouse.down();
  await page.mouse.move(grip.x - 75, grip.y - 45, { steps: 4 });
  await page.mouse.up();
  const resized = await a.boundingBox();
  assert.deepEqual([resized.width, resized.height], [680 - 80, 580 - 50]);

  await a.locator(".btn-close").click();
  assert.equal(await a.count(), 0);

  const bId = await page.evaluate(() =>
    popupX.open({
      title: false,
      content: '<div class="qr-box">请使用支付宝扫码支付</div>',
      width: 300,
      height: 380,
      mask: true,
      controlBtn: false,
      position: "center",
      create: (data) => window.created.push(data.id),
    }),
  );
  const b = dialog(bId);
  assert.deepEqual(await page.evaluate(() => window.created), [aId, bId]);
  assert.equal(await b.locator(".dialog-header").count(), 0);
  assert.equal(await b.locator(".dialog-btn").count(), 0);
  assert.equal(await b.locator(".btn-close").count(), 0);
  assert.equal(await b.locator(".dialog-content .qr-box").textContent(), "请使用支付宝扫码支付");
  assert.equal(await page.locator(`.ui-dialog-mask[data-id="${bId}"]`).count(), 1);
  // Layout sizes: the opening animation scales the box for a moment.
  assert.deepEqual(await b.evaluate((e) => [e.offsetWidth, e.offsetHeight]), [300, 380]);
  const bb = await b.boundingBox();
  assert.deepEqual(
    [Math.round(bb.x + bb.width / 2), Math.round(bb.y + bb.height / 2)],
    [vp.width / 2, vp.height / 2],
    "centred",
  );
  await page.evaluate((i) => popupX.close(i), bId);
  assert.equal(await b.count(), 0);
  assert.equal(await page.locator(".ui-dialog-mask").count(), 0);
});

test("msg and loading close by themselves after their time; loading with time 0 stays until closed", async () => {
  const msgId = await page.evaluate(() => popupX.msg("支付完成"));
  const loadA = await page.evaluate(() => popupX.loading({ time: 2000, mask: true }));
  const loadB = await page.evaluate(() =>
    popupX.loading({ time: 0, mask: true, content: "正在连接服务器，请勿刷新，首次时间微长，请耐心等待..." }),
  );
  assert.equal(await dialog(msgId).textContent(), "支付完成");
  assert.equal(await dialog(loadB).locator(".dialog-loading-text").textContent(), "正在连接服务器，请勿刷新，首次时间微长，请耐心等待...");
  assert.equal(await page.locator(".ui-dialog-mask").count(), 2);
  await page.clock.runFor(2100);
  assert.equal(await dialog(msgId).count(), 0);
  assert.equal(await dialog(loadA).count(), 0);
  await page.clock.runFor(60000);
  assert.equal(await dialog(loadB).count(), 1);
  await page.evaluate((i) => popupX.close(i), loadB);
  assert.equal(await dialog(loadB).count(), 0);
  assert.equal(await page.locator(".ui-dialog-mask").count(), 0);
  // A new brief message replaces the one still shown.
  await page.evaluate(() => popupX.msg("一"));
  await page.evaluate(() => popupX.msg("二"));
  assert.deepEqual(await page.locator(".ui-dialog-msg").allTextContents(), ["二"]);
});

test("notify: position, width, content, time and yes", async () => {
  const id = await page.evaluate(() => {
    window.notified = 0;
    return popupX.notify({
      title: "新订单",
      content: "请查看",
      pos: "top-center",
      width: 300,
      time: 0,
      yes: () => {
        window.notified++;
      },
    });
  });
  const n = dialog(id);
  assert.equal(await n.locator(".dialog-title").textContent(), "新订单");
  assert.equal(await n.locator(".dialog-content").textContent(), "请查看");
  const box = await n.boundingBox();
  const vp = page.viewportSize();
  assert.equal(box.width, 300);
  assert.ok(box.y < 60, `top: ${box.y}`);
  assert.equal(Math.round(box.x + box.width / 2), vp.width / 2);
  await page.clock.runFor(60000);
  assert.equal(await n.count(), 1, "time 0 stays");
  await n.click();
  assert.equal(await page.evaluate(() => window.notified), 1);
  assert.equal(await n.count(), 0);
});

test("template: the {% %} syntax after the layout's switch, with escaping, each and if chains", async () => {
  const pattern = await page.evaluate(() => templateX.defaults.rules[1].test.source);
  assert.equal(pattern, String.raw`{%([@#]?)[ \t]*(\/?)([\w\W]*?)[ \t]*%}`);
  const html = await page.evaluate(() => {
    $(".main-body-container").append(`<script type="text/html" id="kit_tpl_case">
<h4>{%spec_info.name%}</h4>
<ul>{%each data v k%}<li data-k="{%k%}">{%if v.type == 'domain'%}D:{%v.name%}{%else if v.type == 'tcp'%}T:{%v.name%}{% else %}O:{%v.name%}{%/if%}</li>{%/each%}</ul>
<p>{{not.touched}}</p>
</script>`);
    return templateX("kit_tpl_case", {
      spec_info: { name: `<b>"Pro" & 'Max'</b>` },
      data: [
        { type: "domain", name: "web" },
        { type: "tcp", name: "ssh" },
        { type: "udp", name: "dns" },
      ],
    });
  });
  const dom = await page.evaluate((h) => {
    const el = document.createElement("div");
    el.innerHTML = h;
    return {
      name: el.querySelector("h4").textContent,
      bold: el.querySelectorAll("h4 b").length,
      items: [...el.querySelectorAll("li")].map((li) => [li.dataset.k, li.textContent]),
      rest: el.querySelector("p").textContent,
    };
  }, html);
  assert.deepEqual(dom, {
    name: `<b>"Pro" & 'Max'</b>`,
    bold: 0,
    items: [
      ["0", "D:web"],
      ["1", "T:ssh"],
      ["2", "O:dns"],
    ],
    rest: "{{not.touched}}",
  });
  // Objects loop with their keys.
  const keys = await page.evaluate(() => {
    $(".main-body-container").append('<script type="text/html" id="kit_tpl_obj">{%each data list name%}[{%name%}:{%list.length%}]{%/each%}</script>');
    return templateX("kit_tpl_obj", { data: { linux: [1, 2], windows: [3] } });
  });
  assert.equal(keys, "[linux:2][windows:1]");
});

test("setpaging draws the pager with the page functions' texts, titles and links", async () => {
  await page.evaluate(() => {
    $(".main-body-container").append('<ul id="pg1"></ul><ul id="pg2"></ul><ul id="pg3"><li>old</li></ul>');
    window.clicked = [];
    setpaging("#pg1", 3, 7, (p) => window.clicked.push(p));
    setpaging("#pg2", "1", "9", () => {}, "/vp/tunne?sid=5");
    setpaging("#pg3", 1, 1, () => {});
  });
  await page.locator("#pg1 li a").first().waitFor();
  const items = await page.locator("#pg1 li a").evaluateAll((as) => as.map((a) => [a.textContent, a.title]));
  assert.deepEqual(items, [
    ["首页", "首页"],
    ["上一页", "转到上一页"],
    ["1", "当前页1"],
    ["2", "当前页2"],
    ["3", "当前页3"],
    ["4", "当前页4"],
    ["5", "当前页5"],
    ["下一页", "转到下一页"],
    ["尾页", "尾页"],
  ]);
  assert.equal(await page.locator("#pg1 li.active").textContent(), "3");
  assert.ok(await page.locator("#pg1").evaluate((e) => e.classList.contains("pagination-sm")));
  // Centred: equal room left and right inside the parent's content box.
  const [left, right] = await page.locator("#pg1").evaluate((el) => {
    const r = el.getBoundingClientRect();
    const pr = el.parentElement.getBoundingClientRect();
    const cs = getComputedStyle(el.parentElement);
    return [r.left - pr.left - parseFloat(cs.paddingLeft), pr.right - parseFloat(cs.paddingRight) - r.right];
  });
  assert.ok(left > 0 && Math.abs(left - right) <= 1, `centred: ${left} / ${right}`);

  await page.locator("#pg1 li a", { hasText: "下一页" }).click();
  await page.locator("#pg1 li a", { hasText: "尾页" }).click();
  await page.locator("#pg1 li a", { hasText: "首页" }).click();
  assert.deepEqual(await page.evaluate(() => window.clicked), [4, 7, 1]);

  const hrefs = await page.locator("#pg2 li a").evaluateAll((as) => as.map((a) => a.getAttribute("href")));
  assert.deepEqual(hrefs.slice(0, 2), ["/vp/tunne?sid=5&page=1", "/vp/tunne?sid=5&page=2"]);
  assert.equal(hrefs.at(-1), "/vp/tunne?sid=5&page=9");
  assert.equal(await page.locator("#pg3 li").count(), 0, "one page draws no pager");

  const plain = await page.evaluate(() => {
    $(".main-body-container").append('<ul id="pg4"></ul>');
    setpaging("#pg4", 2, 3, () => {}, "/vp");
    return $("#pg4 li a").map((i, a) => a.getAttribute("href")).get();
  });
  // first, prev, the three pages, next, last of page 2 of 3.
  const want = [1, 2 - 1, 1, 2, 3, 2 + 1, 3].map((p) => `/vp?page=${p}`);
  assert.deepEqual(plain, want);
});

test("paging plug-in passes item types and pages to its callbacks", async () => {
  const got = await page.evaluate(
    () =>
      new Promise((resolve) => {
        vadiziv(["paging"], () => {
          $(".main-body-container").append('<ul id="pg5"></ul>');
          const seen = [];
          $("#pg5").paging({
            currentPage: 2,
            totalPages: 4,
            size: "normal",
            alignment: "left",
            numberOfPages: 3,
            itemTexts: (type, p, current) => `${type}-${p}-${current}`,
            tooltipTitles: (type, p) => `t-${type}-${p}`,
            pageUrl: () => null,
            onPageClicked: (event, originalEvent, type, p) => seen.push([type, p]),
          });
          $("#pg5 li a").eq(0).click();
          $("#pg5 li a").last().click();
          resolve({ texts: $("#pg5 li a").map((i, a) => a.textContent).get(), seen });
        });
      }),
  );
  assert.deepEqual(got.seen, [
    ["first", 1],
    ["last", 4],
  ]);
  // After the click on "last" the fourth page is current.
  assert.ok(got.texts.includes("first-1-4") && got.texts.includes("page-4-4"), got.texts.join(","));
});

test("switch: drawn from data-action, turning it fires switch-change on the document", async () => {
  await page.evaluate(() => {
    $(".main-body-container").append(`<table id="sw-fixture"><tr>
        <td><input type="radio" data-toggle="switch" data-action="true" data-id="7"></td>
        <td><input type="radio" data-toggle="switch" data-action="false" data-id="8"></td>
        <td><input type="radio" data-id="9"></td></tr></table>`);
    window.changes = [];
    $(document).on("switch-change", (e, data) => window.changes.push([data.action, $(data.ele).attr("data-id")]));
    return new Promise((resolve) =>
      vadiziv(["form"], () => {
        $("#sw-fixture").switch({ size: "xs" });
        $("#sw-fixture").switch({ size: "xs" });
        resolve();
      }),
    );
  });
  const sw = page.locator("#sw-fixture .vadiziv-switch");
  assert.equal(await sw.count(), 2, "one switch per marked input, built once");
  assert.deepEqual(await sw.evaluateAll((s) => s.map((e) => [e.classList.contains("on"), e.classList.contains("vadiziv-switch-xs")])), [
    [true, true],
    [false, true],
  ]);
  await sw.nth(0).click();
  await sw.nth(1).click();
  await sw.nth(1).click();
  assert.deepEqual(await page.evaluate(() => window.changes), [
    [false, "7"],
    [true, "8"],
    [false, "8"],
  ]);
  assert.deepEqual(
    await page.locator("#sw-fixture input[data-toggle]").evaluateAll((i) => i.map((e) => e.getAttribute("data-action"))),
    ["false", "false"],
  );
});

test("Bootstrap plug-ins: drop-down, toggle-button group and tooltip", async () => {
  await page.evaluate(() => {
    $(".main-body-container").append(`<div id="bs-fixture" style="padding:40px">
      <div class="btn-group"><button type="button" class="btn btn-default" data-toggle="dropdown">操作</button>
        <ul class="dropdown-menu"><li><a href="#">编辑实例</a></li></ul></div>
      <div class="btn-group" data-toggle="buttons">
        <label class="btn btn-default active"><input type="radio" name="yearid" value="1" checked>1个月</label>
        <label class="btn btn-default"><input type="radio" name="yearid" value="12">1年</label></div>
      <span id="tip" data-toggle="tooltip" title="每个实例独享带宽">带宽</span></div>`);
  });
  await page.locator("#bs-fixture [data-toggle=dropdown]").click();
  assert.equal(await page.locator("#bs-fixture .dropdown-menu a").isVisible(), true);
  await page.locator("#bs-fixture label", { hasText: "1年" }).click();
  assert.equal(await page.evaluate(() => $("#bs-fixture input[name=yearid]:checked").val()), "12");
  assert.deepEqual(await page.locator("#bs-fixture label.active").allTextContents(), ["1年"]);
  await page.locator("#tip").hover();
  await page.clock.runFor(500);
  await page.locator(".tooltip .tooltip-inner", { hasText: "每个实例独享带宽" }).waitFor();
});

test("the icon font and styles are served and applied", async () => {
  const got = await page.evaluate(async () => {
    await document.fonts.ready;
    const i = $('<i class="vadiziv-icon fa-spinner"></i><i class="vadiziv-icon vadiziv-icon-user"></i>').appendTo(".main-body-container");
    const styles = i.map((n, e) => [[getComputedStyle(e).fontFamily, getComputedStyle(e, "::before").content]]).get();
    i.remove();
    return { styles, loaded: document.fonts.check("14px FontAwesome") };
  });
  assert.deepEqual(got.styles, [
    ["FontAwesome", '"\uf110"'],
    ["FontAwesome", '"\uf007"'],
  ]);
  assert.equal(got.loaded, true);
  assert.deepEqual(problems, []);
});

test("Victor draws the sign-in background in the chosen colour pair, sized to its container", async () => {
  const pairs = [
    ["#002c4a", "#005584"],
    ["#35ac03", "#3f4303"],
    ["#ac0908", "#cd5726"],
    ["#18bbff", "#00486b"],
  ];
  const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  for (const pair of pairs) {
    const got = await page.evaluate(
      (p) =>
        new Promise((resolve) => {
          vadiziv(["../../../static/js/vector.js"], () => {
            $("#vec-fixture").remove();
            $(".main-body-container").append('<div id="vec-fixture" style="width:320px;height:200px"><div id="vec-out"></div></div>');
            const victor = new Victor("vec-fixture", "vec-out");
            victor(p).set();
            const canvas = document.querySelector("#vec-out canvas");
            const ctx = canvas.getContext("2d");
            const samples = [];
            for (const [x, y] of [[2, 2], [160, 100], [300, 190], [80, 150], [250, 30]]) {
              const ratio = canvas.width / 320;
              samples.push(Array.from(ctx.getImageData(Math.floor(x * ratio), Math.floor(y * ratio), 1, 1).data).slice(0, 3));
            }
            victor.stop();
            resolve({ size: [canvas.style.width, canvas.style.height], samples });
          });
        }),
      pair,
    );
    assert.deepEqual(got.size, ["320px", "200px"], pair.join());
    const [a, b] = pair.map(rgb);
    for (const px of got.samples) {
      px.forEach((v, i) => {
        const lo = Math.min(a[i], b[i]) - 2;
        const hi = Math.max(a[i], b[i]) + 2;
        assert.ok(v >= lo && v <= hi, `${pair.join()}: pixel ${px} channel ${i} outside ${lo}..${hi}`);
      });
    }
  }
});
