// The layout templates in the real console: the sidebar and its active item,
// the sign-out confirmation and its replies, the footer's guards, and the
// contact page with the deployment's contact details.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { kitReady, launchBrowser, signIn, startConsole, watchPage } from "./harness.mjs";

const contact = {
  sales_phone: "400-555-0188",
  im_number: "66001234",
  support_email: "help+desk@velmora.test",
};

let bed;
let browser;

before(async () => {
  bed = await startConsole({ settings: contact });
  browser = await launchBrowser();
  await signIn(browser, bed);
});

after(async () => {
  if (process.env.VELMORA_E2E_LOG) console.log(bed?.logText());
  await browser?.close();
  await bed?.stop();
});

// Opens a console page with a fake clock and the kit loaded.
async function open(path) {
  const page = await browser.newPage();
  const problems = watchPage(page);
  await page.clock.install();
  await page.goto(bed.url(path));
  await kitReady(page);
  return { page, problems };
}

const menu = [
  ["服务主页", "/home", "home"],
  ["我的账号", "/user/home", "user"],
  ["实例管理", "/vp", "vpc"],
  ["其他平台", "/client", "client"],
  ["购买订阅", "/spec", "server_buy"],
  ["智能硬件", "/hardware", "hardware"],
  ["帮助中心", "/help", "help"],
  ["联系我们", "/connectservice", "connectservice"],
];

test("contact page: the sidebar, only its own menu item active, the three cards with the deployment's details", async () => {
  const { page, problems } = await open("/connectservice");
  try {
    assert.equal(await page.title(), "Velmora - 管理控制台");
    const sidebar = page.locator("#main-sidebar");
    assert.equal(await sidebar.locator("img").getAttribute("src"), "../../../static/images/logo.png");
    assert.ok(await sidebar.locator("img").evaluate((img) => img.complete && img.naturalWidth > 0), "logo loads");
    assert.match(await sidebar.innerText(), /Velmora/);
    assert.match(await sidebar.innerText(), /特别声明：本软件并非为VPN，请知晓。/);

    const items = await sidebar.locator("a.list-group-item").evaluateAll((as) =>
      as.map((a) => [a.textContent.trim(), a.getAttribute("href"), a.getAttribute("data-menuid"), a.classList.contains("active")]),
    );
    const want = menu.map(([label, href, id]) => [label, href, id, id === "connectservice"]);
    want.push(["退出登录", null, null, false]);
    assert.deepEqual(items, want);
    assert.equal(await sidebar.locator('[data-click="logOut"]').count(), 1);

    const main = page.locator(".main-body-container");
    assert.equal((await main.locator(".main-title h3").textContent()).trim(), "联系我们");
    const cards = await main.locator(".contact-card").evaluateAll((cs) => cs.map((c) => c.innerText.replace(/[ \t\r\n]+/g, " ").trim()));
    assert.equal(cards.length, 3);
    assert.match(cards[0], /^工单服务 技术难题，工程师为您提供全天候工单服务 点击进入\u00a0>$/);
    assert.ok(cards[1].startsWith("售前/售后咨询 立即致电销售人员进行购买咨询，取全面的技术解决方案"), cards[1]);
    assert.ok(cards[1].endsWith(contact.sales_phone), cards[1]);
    assert.ok(cards[2].startsWith("支持计划 专属技术服务经理、商务合作、增值服务等组成的专属支持"), cards[2]);
    assert.ok(cards[2].includes(contact.im_number) && cards[2].includes(contact.support_email), cards[2]);
    assert.equal(await main.locator('a[href="/work"]').textContent(), "点击进入\u00a0>");
    assert.deepEqual(problems, []);
  } finally {
    await page.close();
  }
});

test("footer: the error block, and the context menu and developer-tool keys are held back", async () => {
  const { page, problems } = await open("/connectservice");
  try {
    assert.equal(await page.locator("script#tpl_error[type='text/html']").count(), 1);
    const got = await page.evaluate(() => {
      const fire = (type, init) => {
        const e = type === "contextmenu" ? new MouseEvent(type, { bubbles: true, cancelable: true }) : new KeyboardEvent(type, { bubbles: true, cancelable: true, ...init });
        document.body.dispatchEvent(e);
        return e.defaultPrevented;
      };
      return [
        fire("contextmenu"),
        fire("keydown", { keyCode: 123, key: "F12" }),
        fire("keydown", { keyCode: 73, key: "I", ctrlKey: true, shiftKey: true }),
        fire("keydown", { keyCode: 74, key: "J", ctrlKey: true, shiftKey: true }),
        fire("keydown", { keyCode: 67, key: "C", ctrlKey: true, shiftKey: true }),
        fire("keydown", { keyCode: 85, key: "u", ctrlKey: true }),
        fire("keydown", { keyCode: 67, key: "c", ctrlKey: true }),
        fire("keydown", { keyCode: 65, key: "a" }),
        fire("keydown", { keyCode: 116, key: "F5" }),
      ];
    });
    assert.deepEqual(got, [true, true, true, true, true, true, false, false, false]);
    // Typing still works.
    await page.evaluate(() => $(".main-body-container").append('<input id="typing">'));
    await page.locator("#typing").fill("abc");
    await page.locator("#typing").press("Control+a");
    await page.keyboard.type("xyz");
    assert.equal(await page.locator("#typing").inputValue(), "xyz");
    assert.deepEqual(problems, []);
  } finally {
    await page.close();
  }
});

// The sign-out reply cases. `goos` overrides runtime_goos; `leaves` is the
// address the page goes to (after `delay` ms), or null when it stays.
const signOutCases = [
  {
    name: "success with url: message, then the url after 1500 ms",
    reply: { errcode: "200", errmsg: "退出成功", url: "/login?bye=1" },
    message: "退出成功",
    leaves: "/login?bye=1",
    delay: 1500,
  },
  {
    name: "success without url: the error block replaces the main area",
    reply: { errcode: 200, errmsg: "已退出" },
    message: "已退出",
    leaves: null,
    replaced: "已退出登录，网页授权已失效",
  },
  {
    name: "success with an empty url: stays and replaces the main area",
    reply: { errcode: "200", errmsg: "已退出", url: "" },
    message: "已退出",
    leaves: null,
    replaced: "已退出登录，网页授权已失效",
  },
  {
    name: "app_exit: goes to ./login after 1200 ms",
    reply: { errcode: "app_exit", errmsg: "授权已失效，请重新登录授权" },
    message: "授权已失效，请重新登录授权",
    leaves: "/login",
    delay: 1200,
  },
  {
    name: "app_exit under windows: stays",
    reply: { errcode: "app_exit", errmsg: "授权已失效，请重新登录授权" },
    goos: "windows",
    message: "授权已失效，请重新登录授权",
    leaves: null,
  },
  {
    name: "another errcode: its message only",
    reply: { errcode: "400", errmsg: "内部错误: x" },
    message: "内部错误: x",
    leaves: null,
  },
  {
    name: "request failure: 服务器异常",
    abort: true,
    message: "服务器异常",
    leaves: null,
  },
];

for (const c of signOutCases) {
  test(`sign-out, ${c.name}`, async () => {
    const { page, problems } = await open("/connectservice");
    const sent = [];
    await page.route("**/api/winMain/logoutLogin", async (route) => {
      sent.push([route.request().method(), route.request().postData() ?? ""]);
      if (c.abort) return route.abort("connectionrefused");
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(c.reply) });
    });
    // The sign-in page (and every path the console does not name, such as a
    // browser's own /favicon.ico request) signs the whole console out; the
    // destination of a sign-out is answered here, with an icon of its own, so
    // that the other tests stay signed in.
    await page.route(
      (url) => url.pathname === "/login" || url.pathname === "/favicon.ico",
      (route) =>
        route.fulfill({
          status: 200,
          contentType: "text/html",
          body: '<!doctype html><link rel="icon" href="data:,"><title>login</title>',
        }),
    );
    try {
      if (c.goos) await page.evaluate((g) => (window.runtime_goos = g), c.goos);
      const startUrl = page.url();

      // The confirmation; "取消" closes it without a request.
      await page.locator('[data-click="logOut"]').click();
      const confirm = page.locator(".ui-dialog-alert");
      assert.equal(await confirm.locator(".dialog-title").textContent(), "信息框");
      assert.equal((await confirm.locator(".dialog-content").innerText()).trim(), "确认退出登录吗？");
      assert.equal(await confirm.locator(".dialog-icon-3").count(), 1);
      assert.deepEqual(await confirm.locator(".dialog-btn .btn").allTextContents(), ["确认", "取消"]);
      assert.equal(await confirm.locator(".dialog-btn").evaluate((e) => getComputedStyle(e).textAlign), "right");
      assert.equal(await page.locator(".ui-dialog-mask").count(), 1, "modal");
      await confirm.locator(".dialog-btn .btn", { hasText: "取消" }).click();
      assert.equal(await confirm.count(), 0);

      // "确认" closes it and sends an empty POST.
      await page.locator('[data-click="logOut"]').click();
      await confirm.locator(".dialog-btn .btn", { hasText: "确认" }).click();
      assert.equal(await confirm.count(), 0);
      await page.locator(".ui-dialog-msg", { hasText: c.message }).waitFor();
      assert.deepEqual(sent, [["POST", ""]]);

      if (c.replaced) {
        const main = page.locator(".main-body-container");
        assert.equal(await main.locator(".h-error-title").textContent(), c.replaced);
        assert.equal(await main.locator(".contact-card").count(), 0);
      } else {
        assert.equal(await page.locator(".main-body-container .contact-card").count(), 3);
      }

      if (c.leaves) {
        await page.clock.runFor(c.delay - 100);
        assert.equal(page.url(), startUrl, "still there just before the delay");
        await page.clock.runFor(200);
        await page.waitForURL(bed.url(c.leaves));
      } else {
        await page.clock.runFor(5000);
        await page.evaluate(() => document.readyState);
        assert.equal(page.url(), startUrl);
        assert.equal(await page.evaluate(() => typeof window.popupX), "object", "same document");
      }
      assert.deepEqual(
        problems.filter((p) => !(c.abort && (p.includes("logoutLogin") || p.includes("Failed to load resource")))),
        [],
      );
    } finally {
      await page.close();
    }
  });
}

// Sets a fault of the stand-in: requests under `prefix` get `fault` instead.
async function simFault(prefix, fault) {
  const res = await fetch(`${bed.cloudsim.baseUrl}/_sim/fault`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ prefix, ...fault }),
  });
  assert.equal(res.status, 200, await res.text());
}

async function simClearFaults() {
  await fetch(`${bed.cloudsim.baseUrl}/_sim/faults/clear`, { method: "POST" });
}

test("a page data block carries a reply with quotes, apostrophes, &, < and + to the script unchanged", async (t) => {
  if (!bed.cloudsim) return t.skip("needs velmora-cloudsim");
  const tricky = `"双引号" 'apostrophe' a&b <b>bold</b> 1+1 </script><script>alert(1)</script> \\ back\nline &amp; &#39;`;
  const reply = {
    errcode: "200",
    errmsg: tricky,
    data: {
      authid: 7,
      validity_time: "2030-01-01 <later>",
      client_number: 3,
      tunnel_number: 10,
      domain_custom_number: 0,
      spec_info: { name: tricky, config: { client_flow_limit: 0, client_rate_limit: 2048 } },
      list: ["+", "<", "&", "'", '"'],
    },
  };
  await simFault("/api/v1/vpc/getUserAuthInfo", { body: "text", text: JSON.stringify(reply) });
  const { page } = await open("/home");
  try {
    const block = page.locator("script#html_user_auth_data[type='text/html']");
    assert.equal(await block.count(), 1);
    const raw = await block.evaluate((e) => e.innerHTML);
    for (const ch of ['"', "'", "<", "+"]) {
      assert.ok(!raw.includes(ch), `the block holds ${ch} only as a reference: ${raw.slice(0, 120)}`);
    }
    const parsed = await page.evaluate(() => parseEncodedJson($("#html_user_auth_data").html()));
    assert.deepEqual(parsed, reply);
  } finally {
    await page.close();
    await simClearFaults();
  }
});

// Error pages reached through the work-order page, whose user request the
// stand-in refuses with the given reply.
const errorCases = [
  {
    name: "a message with markup characters shows as text",
    reply: { errcode: "403", errmsg: `用户 <b>"demo"</b> & 'x' 已被禁用+` },
  },
  {
    name: "a refusal without a message shows an empty message",
    reply: { errcode: "500" },
  },
];

for (const c of errorCases) {
  test(`error page: ${c.name}; the failing page's menu item is active; no console errors`, async (t) => {
    if (!bed.cloudsim) return t.skip("needs velmora-cloudsim");
    await simFault("/account/oauth/ticket/getUserInfo", { body: "text", text: JSON.stringify(c.reply) });
    const { page, problems } = await open("/work");
    try {
      const view = page.locator(".main-body-container .view-error-page");
      assert.equal(await view.locator(".h-error-title").textContent(), "出现错误啦");
      assert.equal(await view.locator(".view-error-msg").textContent(), c.reply.errmsg ?? "");
      assert.equal(await view.locator(".view-error-msg b").count(), 0);
      assert.equal(await view.locator(".view-error-icon").count(), 1);
      const active = await page.locator("#main-sidebar a.list-group-item.active").evaluateAll((as) =>
        as.map((a) => a.getAttribute("data-menuid")),
      );
      assert.deepEqual(active, ["connectservice"]);
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
      await simClearFaults();
    }
  });
}
