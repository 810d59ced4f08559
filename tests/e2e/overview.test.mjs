// The overview pages in a real browser against the real console and the
// vendor stand-in: the home page (account figures, versions, host gauges,
// notices, the subscription cards or the panel for accounts without service,
// and the balance top-up through the stand-in's checkout page), and the pages
// that frame the service's other sites (account, help, hardware, work orders).
//
// Set VELMORA_SCREENSHOTS to a directory to keep a picture of every page.
import { after, afterEach, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { kitReady, launchBrowser, pollUntil, signIn, startConsole, watchPage } from "./harness.mjs";

let bed;

before(async () => {
  bed = await startConsole();
});

after(async () => {
  await bed?.stop();
});

afterEach(async () => {
  await simPost("/_sim/faults/clear");
});

async function simGet(pathname) {
  const res = await fetch(bed.cloudsim.baseUrl + pathname);
  return res.json();
}

async function simPost(pathname, body) {
  const res = await fetch(bed.cloudsim.baseUrl + pathname, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? "" : JSON.stringify(body),
  });
  return res.json();
}

// The stand-in's own record of a user and of that user's subscription.
async function accountOf(username) {
  const state = await simGet("/_sim/state");
  const user = state.users.find((u) => u.username === username);
  assert.ok(user, `stand-in knows ${username}`);
  const subscription = state.subscriptions.find((s) => s.userid === user.userid) || null;
  return { user, subscription };
}

// The balance as the page writes it: whole part and "." fraction.
function balanceParts(cents) {
  return { whole: String(Math.floor(cents / 100)), fraction: "." + String(cents % 100).padStart(2, "0") };
}

async function shot(page, name) {
  const dir = process.env.VELMORA_SCREENSHOTS;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, `${name}.png`), fullPage: true });
}

// A fresh browser signed in as `username`; the session values of the
// hand-over address come back as `session`.
async function openSignedIn(username = "demo") {
  const browser = await launchBrowser();
  const reply = await signIn(browser, bed, { username });
  const session = Object.fromEntries(new URL(reply.url, bed.url("/")).searchParams);
  const page = await browser.newPage();
  const problems = watchPage(page);
  return { browser, page, problems, session };
}

function isLocal(pathname, method = null) {
  return (res) => {
    const url = new URL(res.url());
    return url.origin === bed.baseUrl && url.pathname === pathname && (!method || res.request().method() === method);
  };
}

// Opens the home page and returns the replies its own scripts received.
async function openHome(page) {
  const config = page.waitForResponse(isLocal("/config"));
  config.catch(() => {}); // a failed page load reports itself below
  await page.goto(bed.url("/home"));
  await kitReady(page);
  return { config: await (await config).json() };
}

async function shownBalance(page) {
  return {
    whole: (await page.locator("#amount_int").innerText()).trim(),
    fraction: (await page.locator("#amount_dec").innerText()).trim(),
  };
}

async function waitForBalance(page, cents) {
  const want = balanceParts(cents);
  await pollUntil(async () => {
    const shown = await shownBalance(page);
    return shown.whole === want.whole && shown.fraction === want.fraction;
  }, { what: `balance ${want.whole}${want.fraction}` });
}

// The gauge a "/config" figure pair gives: 100 minus the whole part of the
// free share, the share rounded to two decimals.
function gaugePercent(total, used) {
  const free = Math.round(((total - used) / total) * 100 * 100) / 100;
  return 100 - Math.floor(free);
}

test("home page: account figures, versions, host gauges, notices and subscription cards", async () => {
  const { browser, page, problems } = await openSignedIn("demo");
  try {
    const { user, subscription } = await accountOf("demo");
    const { config } = await openHome(page);

    // Versions come from the page's own "/config" request.
    assert.equal(String(config.errcode), "200");
    assert.equal(config.data.local_version, "1.0.0.17");
    await pollUntil(async () => (await page.locator("#local_version").innerText()) === config.data.local_version, {
      what: "console version",
    });
    assert.equal(await page.locator("#local_version").getAttribute("href"), "/client");
    assert.equal(await page.locator("#local_corvane_version").innerText(), config.data.local_corvane_version);

    // Account panel: today's date, the nickname and the balance.
    assert.match(await page.locator("#home_today").innerText(), /^\d{4}年\d{2}月\d{2}日星期[日一二三四五六]$/);
    await waitForBalance(page, user.balance_cents);
    assert.equal(await page.locator("#home_username").innerText(), user.nickname || user.username);
    assert.match(await page.locator(".home-coupon").innerText(), /优惠卷\s*0 张/);

    // Gauges: memory first, then one per disk, as the reply's figures give.
    const mem = config.data.sys_mem_info;
    assert.ok(mem && mem.TotalMB > 0, "the host's memory figures are readable here");
    const disks = Array.isArray(config.data.sys_disk_info) ? config.data.sys_disk_info : [];
    const expected = [
      { title: "内存", percent: gaugePercent(mem.TotalMB, mem.UsedMB), caption: `${mem.UsedMB} / ${mem.TotalMB}(MB)` },
      ...disks.map((d) => ({
        title: d.Device,
        percent: gaugePercent(d.TotalSizeMB, d.UsedSpaceMB),
        caption: `${(d.UsedSpaceMB / 1024).toFixed(2)} / ${(d.TotalSizeMB / 1024).toFixed(2)}(GB)`,
      })),
    ];
    await pollUntil(async () => (await page.locator(".home-gauge canvas").count()) === expected.length, {
      what: "gauges drawn",
    });
    const gauges = await page.locator(".home-gauge").evaluateAll((els) =>
      els.map((el) => ({
        title: el.querySelector(".home-gauge-title").textContent.trim(),
        percent: Number(el.querySelector(".home-gauge-chart").getAttribute("data-percent")),
        label: el.querySelector(".home-gauge-label").textContent.trim(),
        caption: el.querySelector(".home-gauge-caption").textContent.trim(),
      })),
    );
    assert.deepEqual(
      gauges,
      expected.map((g) => ({ ...g, label: `${g.percent}%` })),
    );

    // Subscription cards from the page data block, which holds the
    // stand-in's record of this user's subscription.
    const block = await page.evaluate(() => {
      const raw = document.getElementById("html_user_auth_data").textContent;
      const doc = new DOMParser().parseFromString(`<!doctype html><body>${raw}`, "text/html");
      return JSON.parse(doc.body.textContent);
    });
    assert.equal(String(block.errcode), "200");
    assert.equal(String(block.data.authid), String(subscription.authid));
    const d = block.data;
    const cards = await page.locator("#home_vpc_panel .stat-card").evaluateAll((els) =>
      els.map((el) => ({
        title: el.querySelector(".stat-title").textContent.trim(),
        value: el.querySelector(".stat-value").textContent.replace(/\s+/g, ""),
        caption: el.querySelector(".stat-caption").textContent.trim(),
        links: [...el.querySelectorAll(".home-card-links a")].map((a) => [a.textContent.trim(), a.getAttribute("href")]),
      })),
    );
    assert.deepEqual(cards, [
      {
        title: "服务级别",
        value: d.spec_info.name.replace(/\s+/g, ""),
        caption: `有效期：${d.validity_time}`,
        links: [
          ["升级降级", `/vp/upgrade?aid=${d.authid}`],
          ["续费", `/vp/renew?aid=${d.authid}`],
        ],
      },
      { title: "实例数", value: `${d.client_number}条`, caption: "可创建实例数", links: [["新增条数", `/client/buy?aid=${d.authid}`]] },
      { title: "映射数", value: `${d.tunnel_number}条`, caption: "每个实例默认包含授权数", links: [] },
      { title: "自定义域名数", value: `${d.domain_custom_number}条`, caption: "每个实例默认包含授权数", links: [] },
    ]);
    assert.equal(await page.locator("#home_no_vpc").count(), 0);

    // Notices: the product site's list, each opening in a new window.
    const siteBase = `${bed.cloudsim.baseUrl}/site/`;
    const notices = await (await fetch(`${siteBase}home/article/lists.html?catid=6`, { method: "POST" })).json();
    assert.ok(notices.data.length > 0, "the stand-in publishes notices");
    await page.locator("#home_notice").waitFor({ state: "visible" });
    const links = await page.locator("#home_notice a").evaluateAll((els) =>
      els.map((a) => ({ text: a.textContent, href: a.getAttribute("href"), target: a.getAttribute("target") })),
    );
    assert.deepEqual(
      links,
      notices.data.map((n) => ({ text: `【公告】${n.title}`, href: `${siteBase}home/article/show.html?id=${n.id}`, target: "_blank" })),
    );
    assert.match(await page.locator("#home_notice").innerText(), /^\s*公告：/);
    assert.equal(await page.locator('#main-sidebar .list-group-item.active').getAttribute("data-menuid"), "home");

    await shot(page, "home");
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
  }
});

test("home page of an account without service shows the way to the plans", async () => {
  const { browser, page, problems } = await openSignedIn("newbie");
  try {
    const { user, subscription } = await accountOf("newbie");
    assert.equal(subscription, null);
    await openHome(page);
    await waitForBalance(page, user.balance_cents);
    assert.equal(await page.locator("#home_username").innerText(), user.nickname || user.username);
    const panel = page.locator("#home_no_vpc");
    await panel.waitFor({ state: "visible" });
    assert.match(await panel.innerText(), /您还未订阅服务，\s*前往订购服务/);
    assert.equal(await panel.locator("a").getAttribute("href"), "/spec");
    assert.equal(await page.locator("#home_vpc_panel").count(), 0);
    await shot(page, "home-newbie");
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
  }
});

// Opens the top-up prompt, enters `amount` and confirms; returns the form
// the page posted to "/order/create".
async function confirmTopUp(page, amount) {
  await page.locator("[data-click=recharge]").click();
  const prompt = page.locator(".ui-dialog-prompt");
  await prompt.waitFor({ state: "visible" });
  assert.equal(await prompt.locator(".dialog-title").innerText(), "账号充值");
  assert.equal(await prompt.locator(".dialog-tips").innerText(), "输入充值金额,最低5元");
  assert.deepEqual(await prompt.locator(".dialog-btn .btn").allInnerTexts(), ["确认", "取消"]);
  await prompt.locator(".dialog-input").fill(amount);
  const sent = page.waitForRequest((req) => {
    const url = new URL(req.url());
    return url.origin === bed.baseUrl && url.pathname === "/order/create";
  });
  await prompt.locator(".dialog-btn .btn").first().click();
  return new URLSearchParams((await sent).postData() || "");
}

async function notifications(page) {
  return page.locator(".ui-dialog-notify").allInnerTexts();
}

async function waitForNotification(page, text) {
  await pollUntil(async () => (await notifications(page)).some((t) => t.includes(text)), { what: `notification "${text}"` });
}

test("top-up: order, QR code, payment on the stand-in's checkout page, new balance", async () => {
  const { browser, page, problems } = await openSignedIn("demo");
  try {
    const before = (await accountOf("demo")).user.balance_cents;
    await openHome(page);
    await waitForBalance(page, before);

    const created = page.waitForResponse(isLocal("/order/create"));
    const qr = page.waitForResponse(isLocal("/order/createQrCode"));
    const firstPoll = page.waitForRequest((req) => new URL(req.url()).pathname === "/order/info");
    const form = await confirmTopUp(page, "12.5");
    assert.equal(form.get("total_amount"), "12.5");
    const order = await (await created).json();
    assert.equal(String(order.errcode), "200");
    const code = await (await qr).json();
    assert.equal(String(code.errcode), "200");
    assert.equal(await page.locator(".ui-dialog-prompt").count(), 0, "the prompt closes");

    // The QR dialog: no title, the image as the payment server sent it.
    const dialog = page.locator(".ui-dialog-open").filter({ has: page.locator(".home-qrcode") });
    await dialog.waitFor({ state: "visible" });
    assert.equal(await dialog.locator(".dialog-header").count(), 0);
    assert.equal(await dialog.locator(".dialog-btn").count(), 0);
    assert.equal(await dialog.locator(".home-qrcode-img").getAttribute("src"), code.qr_base64);
    assert.match(await dialog.innerText(), /请使用支付宝扫码支付[\s\S]*支付金额 12\.5 元/);
    // Layout sizes: the opening animation scales the box for a moment.
    assert.deepEqual(await dialog.evaluate((e) => [e.offsetWidth, e.offsetHeight]), [300, 380]);
    await shot(page, "home-topup-qrcode");

    // The poll asks with the payment server's order number.
    const poll = new URLSearchParams((await firstPoll).postData() || "");
    assert.equal(poll.get("out_trade_no"), order.self_trade_no);
    assert.equal(poll.get("query_trade"), "1");

    // Paying: the link the QR code stands for, opened as a phone would.
    assert.ok(code.pay_url.startsWith(`${bed.cloudsim.baseUrl}/pay/checkout`), code.pay_url);
    const phone = await browser.newPage();
    await phone.goto(code.pay_url);
    await phone.locator("#pay").click();
    await phone.locator("#paid").waitFor();
    await phone.close();

    const after = (await accountOf("demo")).user.balance_cents;
    assert.equal(after, before + 1250);
    await pollUntil(async () => (await page.locator(".home-qrcode").count()) === 0, { what: "QR dialog closed after payment" });
    await waitForBalance(page, after);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
  }
});

test("top-up amounts: empty or below 5 become 5, other texts go as typed", async () => {
  const { browser, page } = await openSignedIn("demo");
  try {
    await openHome(page);
    const cases = [
      { typed: "", sent: "5", slow: true },
      { typed: "3", sent: "5" },
      { typed: "5", sent: "5" },
      { typed: "abc", sent: "abc" },
    ];
    for (const c of cases) {
      if (c.slow) await simPost("/_sim/fault", { prefix: "/pay/standard/oredes/createOrede", delay_ms: 1500 });
      const reply = page.waitForResponse(isLocal("/order/create"));
      const form = await confirmTopUp(page, c.typed);
      assert.equal(form.get("total_amount"), c.sent, `typed "${c.typed}"`);
      if (c.slow) {
        // While the order request runs its button waits.
        const button = page.locator(".ui-dialog-prompt .dialog-btn .btn").first();
        assert.equal(await button.isDisabled(), true);
        assert.equal(await button.innerText(), "请求中..");
      }
      const order = await (await reply).json();
      await pollUntil(async () => (await page.locator(".ui-dialog-prompt").count()) === 0, { what: "prompt closed" });
      await simPost("/_sim/faults/clear");
      if (String(order.errcode) === "200") {
        const dialog = page.locator(".ui-dialog-open").filter({ has: page.locator(".home-qrcode") });
        await dialog.waitFor({ state: "visible" });
        assert.match(await dialog.innerText(), new RegExp(`支付金额 ${c.sent} 元`));
        await dialog.locator(".btn-close").click();
        await pollUntil(async () => (await page.locator(".home-qrcode").count()) === 0, { what: "QR dialog closed" });
      } else {
        assert.ok(order.errmsg, `the stand-in refuses "${c.typed}" with a message`);
        await waitForNotification(page, order.errmsg);
      }
    }
  } finally {
    await browser.close();
  }
});

test("top-up failures reach the user as notifications", async () => {
  const cases = [
    { name: "order request fails", route: "/order/create", answer: "abort", message: "网络异常" },
    { name: "QR request fails", route: "/order/createQrCode", answer: "abort", message: "网络异常:生成订单支付二维码" },
    {
      name: "QR request refused",
      route: "/order/createQrCode",
      answer: { errcode: "500", errmsg: "二维码服务暂不可用" },
      message: "二维码服务暂不可用",
    },
  ];
  for (const c of cases) {
    const { browser, page } = await openSignedIn("demo");
    try {
      await openHome(page);
      await page.route(bed.url(c.route), (route) =>
        c.answer === "abort"
          ? route.abort()
          : route.fulfill({ contentType: "application/json", body: JSON.stringify(c.answer) }),
      );
      await confirmTopUp(page, "8");
      await waitForNotification(page, c.message);
      await pollUntil(async () => (await page.locator(".ui-dialog-loading").count()) === 0, { what: `${c.name}: loading closed` });
      assert.equal(await page.locator(".home-qrcode").count(), 0, `${c.name}: no QR dialog`);
    } finally {
      await browser.close();
    }
  }
});

test("a failed payment poll ends the polling and leaves the QR dialog open", async () => {
  const { browser, page } = await openSignedIn("demo");
  try {
    await openHome(page);
    await page.route(bed.url("/order/info"), (route) => route.abort());
    const failed = page.waitForEvent("requestfailed", (req) => new URL(req.url()).pathname === "/order/info");
    await confirmTopUp(page, "6");
    await failed;
    const dialog = page.locator(".ui-dialog-open").filter({ has: page.locator(".home-qrcode") });
    assert.equal(await dialog.count(), 1);
  } finally {
    await browser.close();
  }
});

// The framed pages: where each iframe points and what it shows.
const framed = [
  {
    path: "/user/home",
    menu: "user",
    address: (s, sim) =>
      `${sim}/account/home/account?appid=${s.appid}&openid=${s.openid}&oauth_consumer_key=${s.oauth_consumer_key}`,
    heading: "我的账户",
  },
  { path: "/help", menu: "help", address: (s, sim) => `${sim}/site/home/article?appid=${s.appid}`, heading: "帮助中心" },
  {
    path: "/hardware",
    menu: "hardware",
    address: (s, sim) =>
      `${sim}/site/home/product?appid=${s.appid}&openid=${s.openid}&oauth_consumer_key=${s.oauth_consumer_key}`,
    heading: "智能硬件",
  },
  { path: "/work", menu: "connectservice", address: null, heading: "工单服务" },
];

function sameAddress(actual, expected) {
  const a = new URL(actual);
  const e = new URL(expected);
  return a.origin === e.origin && a.pathname === e.pathname && JSON.stringify([...a.searchParams]) === JSON.stringify([...e.searchParams]);
}

test("framed pages load the service's other sites in myIframe", async () => {
  const { browser, page, problems, session } = await openSignedIn("demo");
  try {
    assert.ok(session.appid && session.openid && session.oauth_consumer_key, "hand-over carries the session values");
    for (const f of framed) {
      problems.length = 0;
      await page.goto(bed.url(f.path));
      await kitReady(page);
      const frames = page.locator("iframe");
      assert.equal(await frames.count(), 1, f.path);
      const src = await page.locator("#myIframe").getAttribute("src");
      if (f.address) {
        const want = f.address(session, bed.cloudsim.baseUrl);
        assert.ok(sameAddress(src, want), `${f.path}: ${src} is not ${want}`);
      } else {
        assert.equal(new URL(src).origin, bed.cloudsim.baseUrl, `${f.path}: ${src}`);
        assert.equal(new URL(src).pathname, "/site/work/index");
      }
      const frame = page.frameLocator("#myIframe");
      await frame.locator("h1").filter({ hasText: f.heading }).waitFor({ timeout: 15000 });
      if (f.path === "/user/home" || f.path === "/work") {
        assert.match(await frame.locator("body").innerText(), /demo/, `${f.path} shows the signed-in account`);
      }
      await pollUntil(async () => (await page.locator(".ui-dialog-loading").count()) === 0, { what: `${f.path}: loading closed` });
      assert.equal(await page.locator("#main-sidebar .list-group-item.active").getAttribute("data-menuid"), f.menu);
      const box = await page.locator("#myIframe").boundingBox();
      assert.ok(box.height > 400 && box.width > 600, `${f.path}: the frame fills the main area`);
      await shot(page, f.path.replace(/\//g, "_").replace(/^_/, ""));
      // The page's readiness probe asks for the framed address without CORS;
      // the browser withholds such an opaque HTML answer from the page and
      // reports the request as aborted, silently (nothing in the console).
      const probeWithheld = `request failed: ${new URL(src).href} net::ERR_ABORTED`;
      assert.deepEqual(problems.filter((p) => p !== probeWithheld), [], f.path);
    }
  } finally {
    await browser.close();
  }
});

test("framed page: the loading indicator waits for the site, at most until its time runs out", async () => {
  const cases = [
    // The site answers late: the indicator shows, then closes.
    { name: "slow site", fault: { delay_ms: 2500 } },
    // The site does not answer in time: the indicator gives up while the
    // site is still silent.
    { name: "silent site", fault: { delay_ms: 20000 }, silent: true },
    // The probe fails (after a while, so that the indicator is seen): the
    // indicator closes as well.
    { name: "broken site", fault: { delay_ms: 2500, drop: true } },
  ];
  for (const c of cases) {
    const { browser, page } = await openSignedIn("demo");
    try {
      await simPost("/_sim/fault", { prefix: "/site/home/article", ...c.fault });
      let answered = false;
      page.on("response", (res) => {
        if (new URL(res.url()).pathname === "/site/home/article") answered = true;
      });
      await page.goto(bed.url("/help"), { waitUntil: "domcontentloaded" });
      await kitReady(page);
      await page.locator(".ui-dialog-loading").waitFor({ state: "visible" });
      assert.ok((await page.locator(".ui-dialog-mask").count()) > 0, `${c.name}: modal`);
      await pollUntil(async () => (await page.locator(".ui-dialog-loading").count()) === 0, {
        timeout: 15000,
        what: `${c.name}: loading closed`,
      });
      if (c.silent) assert.equal(answered, false, `${c.name}: closed before the site answered`);
    } finally {
      await simPost("/_sim/faults/clear");
      await browser.close();
    }
  }
});
