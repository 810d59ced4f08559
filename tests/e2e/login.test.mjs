// The sign-in page in a real browser against the real console and the
// vendor stand-in: the form and its button states, the hand-over to "/auth"
// with the session cookie, the registration and password-recovery dialogs
// through the stand-in's own forms, and the contact dialog.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { kitReady, launchBrowser, pollUntil, startConsole, watchPage } from "./harness.mjs";

const contact = {
  sales_phone: "400-555-0123",
  im_number: "77001234",
  support_email: "desk+login@velmora.test",
};

let bed;

before(async () => {
  bed = await startConsole({ settings: contact });
});

after(async () => {
  await bed?.stop();
});

// A fresh browser (no cookies) on the sign-in page with the kit loaded.
async function openLogin(path = "/login") {
  const browser = await launchBrowser();
  const page = await browser.newPage();
  const problems = watchPage(page);
  await page.goto(bed.url(path));
  await kitReady(page);
  return { browser, page, problems };
}

async function sessionCookie(browser) {
  const cookies = await browser.context.cookies(bed.url("/"));
  return cookies.find((c) => c.name === "velmora_session");
}

// The text of the brief messages currently shown.
async function messages(page) {
  return page.locator(".ui-dialog-msg").allInnerTexts();
}

async function waitForMessage(page, text) {
  await pollUntil(async () => (await messages(page)).some((m) => m.includes(text)), {
    what: `message "${text}"`,
  });
}

// Ends at the hand-over's redirect target: the session is the browser's.
async function expectSignedIn(browser, page) {
  await page.waitForURL((url) => url.pathname === "/home", { timeout: 15000 });
  const cookie = await sessionCookie(browser);
  assert.ok(cookie, "session cookie set");
  assert.match(cookie.value, /^[0-9a-f]{32,}$/);
  assert.equal(cookie.httpOnly, true);
  assert.equal(cookie.sameSite, "Strict");
  assert.equal(cookie.path, "/");
  // The cookie is what the console now accepts for the account's data.
  const user = await browser.context.request.post(bed.url("/user"));
  return user.json();
}

test("sign-in page: centred 340 px panel over the animated background, form and links", async () => {
  const { browser, page, problems } = await openLogin();
  try {
    const panel = page.locator("#loginPanel");
    // Layout box (the panel rises into place with a short transform).
    const box = await panel.evaluate((el) => ({
      x: el.offsetLeft, y: el.offsetTop, width: el.offsetWidth, height: el.offsetHeight,
    }));
    const view = page.viewportSize();
    assert.equal(box.width, 340);
    assert.ok(Math.abs(box.x + box.width / 2 - view.width / 2) <= 1, "centred horizontally");
    assert.ok(Math.abs(box.y + box.height / 2 - view.height / 2) <= 1, "centred vertically");
    assert.match(await panel.innerText(), /Velmora/);
    assert.equal(await page.locator("#myForm input[name=username]").getAttribute("placeholder"), "会员名");
    const password = page.locator("#myForm input[name=password]");
    assert.equal(await password.getAttribute("placeholder"), "登录密码");
    assert.equal(await password.getAttribute("type"), "password");
    assert.equal((await page.locator("#loginSubmit").innerText()).trim(), "登 录 系 统");
    assert.deepEqual(
      (await page.locator(".login-links a").allInnerTexts()).map((t) => t.trim()),
      ["注册账号", "找回密码", "联系我们"],
    );
    // The background is drawn into #output inside #container, filling the window.
    const canvas = page.locator("#container #output canvas");
    await pollUntil(async () => (await canvas.count()) === 1, { what: "background canvas" });
    const area = await canvas.boundingBox();
    assert.equal(Math.round(area.width), view.width);
    assert.equal(Math.round(area.height), view.height);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
  }
});

test("sign-in: empty fields send nothing, a refusal shows its message, success goes to /home with the session", async () => {
  const { browser, page, problems } = await openLogin();
  try {
    const posts = [];
    page.on("request", (r) => r.method() === "POST" && posts.push(r.url()));
    const submit = page.locator("#loginSubmit");

    await page.fill("input[name=username]", "demo");
    await submit.click();
    await waitForMessage(page, "账号或者密码错误");
    assert.deepEqual(posts, []);

    await page.fill("input[name=password]", "wrong-password");
    await submit.click();
    await waitForMessage(page, "账号或者密码错误");
    await pollUntil(async () => (await submit.innerText()).trim() === "确认", { what: "button reset" });
    assert.equal(await submit.isDisabled(), false);
    assert.equal(posts.length, 1);
    assert.equal(await sessionCookie(browser), undefined);

    // Hold the sign-in request to see the button while it runs.
    let release;
    const held = new Promise((r) => (release = r));
    await page.route("**/login", async (route) => {
      if (route.request().method() === "POST") await held;
      await route.continue();
    });
    await page.fill("input[name=password]", "velmora-demo");
    await submit.click();
    await pollUntil(async () => (await submit.innerText()).trim() === "请求中..", { what: "busy button" });
    assert.equal(await submit.isDisabled(), true);
    release();
    await waitForMessage(page, "登录成功，即将跳转");
    assert.deepEqual(problems, []);  // the sign-in page's own part ends here
    const user = await expectSignedIn(browser, page);
    assert.equal(user.errcode, "200");
    assert.equal(user.username, "demo");
  } finally {
    await browser.close();
  }
});

test("a failing sign-in request shows the network message", async () => {
  const { browser, page } = await openLogin();
  try {
    await page.route("**/login", (route) =>
      route.request().method() === "POST" ? route.abort("connectionrefused") : route.continue(),
    );
    await page.fill("input[name=username]", "demo");
    await page.fill("input[name=password]", "velmora-demo");
    await page.locator("#loginSubmit").click();
    await waitForMessage(page, "网络异常，刷新网页试试");
  } finally {
    await browser.close();
  }
});

const dialogs = [
  {
    link: "注册账号",
    message: "注册成功，即将跳转",
    username: `e2e_${Date.now().toString(36)}`,
    async fill(frame, c) {
      await frame.locator("#username").fill(c.username);
      await frame.locator("#password").fill("secret-123");
      await frame.locator("#password2").fill("secret-123");
      await frame.locator("#mobile").fill("13700001111");
    },
  },
  {
    link: "找回密码",
    message: "找回成功，即将跳转",
    username: "newbie",
    async fill(frame) {
      await frame.locator("#username").fill("newbie");
      await frame.locator("#contact").fill("13900000000");
      await frame.locator("#password").fill("velmora-demo");
      await frame.locator("#password2").fill("velmora-demo");
    },
  },
];

for (const c of dialogs) {
  test(`dialog "${c.link}": the account server's form hands the new sign-in over to /auth`, async () => {
    const { browser, page, problems } = await openLogin("/");
    try {
      await page.locator(".login-links a", { hasText: c.link }).click();
      const dialog = page.locator(".ui-dialog-open");
      await dialog.waitFor();
      assert.equal((await dialog.locator(".dialog-title").innerText()).trim(), c.link);
      assert.equal(await dialog.locator(".dialog-control-btn .btn-max").count(), 1);
      assert.equal(await dialog.locator(".dialog-control-btn .btn-close").count(), 1);
      // Layout size (the opening animation scales the box for a moment).
      const size = await dialog.evaluate((el) => [el.offsetWidth, el.offsetHeight]);
      assert.deepEqual(size, [680, 580]);
      assert.equal(await page.locator(".ui-dialog-mask").count(), 0, "no mask");
      const src = await dialog.locator("iframe").getAttribute("src");
      assert.ok(src.startsWith(`${bed.cloudsim.baseUrl}/account/oauth/authorize?`), src);
      assert.ok(src.endsWith(`redirect_uri=http://127.0.0.1:${bed.webPort}/login&scope=${
        c.link === "注册账号" ? "get_reguser_info" : "user_password_find"}&state=message`), src);

      const frame = page.frameLocator(".ui-dialog-open iframe");
      await frame.locator("form button[type=submit]").waitFor();
      await c.fill(frame, c);
      const handOver = page.waitForRequest((r) => new URL(r.url()).pathname === "/auth", { timeout: 20000 });
      await frame.locator("form button[type=submit]").click();

      await waitForMessage(page, c.message);
      assert.deepEqual(problems, []);  // the sign-in page's own part ends here
      const auth = await handOver;
      const query = new URL(auth.url()).searchParams;
      for (const name of ["appid", "openid", "oauth_consumer_key"]) assert.ok(query.get(name), name);
      assert.equal(await dialog.count(), 0, "dialog closed");
      const user = await expectSignedIn(browser, page);
      assert.equal(user.username, c.username);
    } finally {
      await browser.close();
    }
  });
}

test("contact dialog: modal, centred, with the deployment's contact details", async () => {
  const { browser, page, problems } = await openLogin();
  try {
    await page.locator(".login-links a", { hasText: "联系我们" }).click();
    const dialog = page.locator(".ui-dialog-open");
    await dialog.waitFor();
    assert.equal((await dialog.locator(".dialog-title").innerText()).trim(), "联系我们");
    assert.equal(await page.locator(".ui-dialog-mask").count(), 1, "modal");
    const size = await dialog.evaluate((el) => [el.offsetWidth, el.offsetHeight]);
    assert.deepEqual(size, [460, 280]);
    const text = await dialog.innerText();
    assert.match(text, /售前\/售后咨询/);
    assert.match(text, /支持计划/);
    for (const value of Object.values(contact)) assert.ok(text.includes(value), value);
    await dialog.locator(".dialog-control-btn .btn-close").click();
    assert.equal(await page.locator(".ui-dialog-open").count(), 0);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
  }
});
