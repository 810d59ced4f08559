// The shared page functions that the layout's header defines, evaluated in a
// real console page.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { kitReady, launchBrowser, pollUntil, signIn, startConsole } from "./harness.mjs";

let bed;
let browser;
let page;

// The browser runs in UTC+8 so that local-time results are known here.
const zone = "Asia/Shanghai";
const zoneOffsetMs = 8 * 3600 * 1000;

before(async () => {
  bed = await startConsole();
  browser = await launchBrowser({ timezoneId: zone });
  await signIn(browser, bed);
  page = await browser.newPage();
  await page.goto(bed.url("/connectservice?name=%E4%B8%AD%E6%96%87%20x&plus=a%2Bb&empty=&x=1"));
  await kitReady(page);
});

after(async () => {
  await browser?.close();
  await bed?.stop();
});

const call = (fn, ...args) => page.evaluate(([f, a]) => window[f](...a), [fn, args]);

// Local (UTC+8) date and time written the way TimesTampToTime writes them.
function localStamp(seconds) {
  const d = new Date(seconds * 1000 + zoneOffsetMs);
  const two = (n) => String(n).padStart(2, "0");
  return (
    `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())} ` +
    `${d.getUTCHours()}:${d.getUTCMinutes()}:${d.getUTCSeconds()}`
  );
}

test("TimesTampToTime writes local date with two-digit month and day, time without leading zeros", async () => {
  const cases = [0, 1700000000, 1709600645, 1735660799, "1609430400"];
  for (const ts of cases) {
    assert.equal(await call("TimesTampToTime", ts), localStamp(Number(ts)), `timestamp ${ts}`);
  }
  // One fixed point spelled out: 1970-01-01 08:00:00 in UTC+8.
  assert.equal(await call("TimesTampToTime", 0), "1970-01-01 8:0:0");
});

test("getDuration writes only the parts that are at least 1", async () => {
  const d = 86400;
  const cases = [
    [0, ""],
    [59, "59秒"],
    [60, "1分"],
    [3600, "1小时"],
    [d, "1天"],
    [d + 3600 + 60 + 1, "1天1小时1分1秒"],
    [2 * d + 2 * 3600 + 5, "2天2小时5秒"],
    [3 * 60 + 7, "3分7秒"],
  ];
  for (const [seconds, want] of cases) {
    assert.equal(await call("getDuration", seconds), want, `getDuration(${seconds})`);
  }
});

test("CalculatePagingIndex raises page and size to 1", async () => {
  const cases = [
    [1, 10, 0],
    [3, 10, 20],
    [0, 10, 0],
    [-2, 5, 0],
    [2, 0, 1],
    [4, -1, 3],
    ["5", "20", 80],
  ];
  for (const [p, show, want] of cases) {
    assert.equal(await call("CalculatePagingIndex", p, show), want, `CalculatePagingIndex(${p}, ${show})`);
  }
});

test("getBaseUrl keeps only a port that is not the scheme's default", async () => {
  const cases = [
    ["http://a.example:80/x/y?z=1", "http://a.example"],
    ["https://a.example:443/x", "https://a.example"],
    ["http://a.example:8080/p", "http://a.example:8080"],
    ["https://h.example:80/", "https://h.example:80"],
    ["http://127.0.0.1:19779/login?appid=1#f", "http://127.0.0.1:19779"],
    ["http://a.example/", "http://a.example"],
  ];
  for (const [url, want] of cases) {
    assert.equal(await call("getBaseUrl", url), want, url);
  }
});

test("getUrlParams decodes the query in order", async () => {
  const cases = [
    [
      "http://h.example/auth?appid=100&openid=a%20b&oauth_consumer_key=k%2B1%3D",
      [
        ["appid", "100"],
        ["openid", "a b"],
        ["oauth_consumer_key", "k+1="],
      ],
    ],
    ["http://h.example/auth?z=1&a=%E4%B8%AD#frag", [["z", "1"], ["a", "中"]]],
    ["http://h.example/auth", []],
    ["http://h.example/auth?", []],
    ["http://h.example/auth?flag&v=", [["flag", ""], ["v", ""]]],
  ];
  for (const [url, want] of cases) {
    const got = await page.evaluate((u) => Object.entries(getUrlParams(u)), url);
    assert.deepEqual(got, want, url);
  }
});

test("getQueryString reads the page's own query", async () => {
  const cases = [
    ["name", "中文 x"],
    ["plus", "a+b"],
    ["empty", ""],
    ["x", "1"],
    ["missing", ""],
    ["nam", ""],
  ];
  for (const [name, want] of cases) {
    assert.equal(await call("getQueryString", name), want, name);
  }
});

test("generateRandomString gives the length over letters and digits", async () => {
  for (const n of [0, 1, 32, 64]) {
    const s = await call("generateRandomString", n);
    assert.match(s, new RegExp(`^[A-Za-z0-9]{${n}}$`), `length ${n}`);
  }
  const many = await page.evaluate(() => Array.from({ length: 20 }, () => generateRandomString(32)));
  assert.equal(new Set(many).size, many.length, "20 random texts are all different");
});

test("randomNum covers its inclusive range", async () => {
  const cases = [
    [[0, 3], 0, 3],
    [[5], 1, 5],
    [[10, 12], 10, 12],
  ];
  for (const [args, lo, hi] of cases) {
    const seen = await page.evaluate((a) => Array.from({ length: 600 }, () => randomNum(...a)), args);
    for (const v of seen) {
      assert.ok(Number.isInteger(v) && v >= lo && v <= hi, `randomNum(${args}) gave ${v}`);
    }
    assert.equal(new Set(seen).size, hi - lo + 1, `randomNum(${args}) reaches every value`);
  }
  assert.equal(await call("randomNum"), 0);
});

test("decodeHtmlEntities and parseEncodedJson read escaped text back", async () => {
  const cases = [
    ["&lt;b&gt; &amp; &#34;q&#34; &#39;a&#39; &#43;1", '<b> & "q" \'a\' +1'],
    ["plain", "plain"],
    ["&amp;lt;", "&lt;"],
    ["", ""],
  ];
  for (const [text, want] of cases) {
    assert.equal(await call("decodeHtmlEntities", text), want, text);
  }
  const parsed = await call("parseEncodedJson", "{&#34;errcode&#34;:200,&#34;data&#34;:{&#34;name&#34;:&#34;a&amp;b&#34;}}");
  assert.deepEqual(parsed, { errcode: 200, data: { name: "a&b" } });
});

test("parseEncodedJson gives null and reports to the console for text that is not JSON", async () => {
  const messages = [];
  const listener = (msg) => messages.push(msg.text());
  page.on("console", listener);
  try {
    for (const bad of ["not json", "", "{&#34;a&#34;:"]) {
      assert.equal(await call("parseEncodedJson", bad), null, JSON.stringify(bad));
    }
    await pollUntil(() => messages.filter((m) => m.startsWith("解析 JSON 字符串时出错:")).length >= 3, {
      what: "three console reports",
    });
  } finally {
    page.off("console", listener);
  }
});

test("appViewError fills the element with the error block and the message as text", async () => {
  const got = await page.evaluate(() => {
    const el = $('<div id="err-target"></div>').appendTo(".main-body-container");
    appViewError("#err-target", "服务器异常 <b>x</b> & 'y'");
    const out = {
      title: el.find(".h-error-title").text(),
      bold: el.find(".h-error-title b").length,
      icon: el.find(".vadiziv-icon").length,
    };
    el.remove();
    return out;
  });
  assert.deepEqual(got, { title: "服务器异常 <b>x</b> & 'y'", bold: 0, icon: 1 });
});

test("the select-all box sets every id[] checkbox, hidden ones included; the option leaves hidden ones alone", async () => {
  const got = await page.evaluate(() => {
    const box = $(`<div id="sel-fixture">
        <input type="checkbox" id="checkbox_all">
        <input type="checkbox" name="id[]" value="1">
        <input type="checkbox" name="id[]" value="2">
        <input type="checkbox" name="id[]" value="3" style="display:none">
        <input type="checkbox" name="other" value="4">
        <input type="checkbox" id="sel2">
        <input type="checkbox" name="x[]" value="5">
        <input type="checkbox" name="x[]" value="6" style="display:none">
      </div>`).appendTo(".main-body-container");
    const state = (name) => box.find(`input[name="${name}"]`).map((i, e) => e.checked).get();
    $("#checkbox_all").click();
    const on = { ids: state("id[]"), other: state("other") };
    $("#checkbox_all").click();
    const off = state("id[]");
    inputCheckboxSelectAll("#sel2", "x[]", false);
    $("#sel2").click();
    const partial = state("x[]");
    box.remove();
    return { on, off, partial };
  });
  assert.deepEqual(got.on, { ids: [true, true, true], other: [false] });
  assert.deepEqual(got.off, [false, false, false]);
  assert.deepEqual(got.partial, [true, false]);
});

test("Timest and getFormattedCurrentDate follow the clock", async () => {
  const p = await browser.newPage();
  try {
    const cases = [
      ["2024-03-05T10:00:00+08:00", "2024年03月05日星期二"],
      ["2023-12-31T23:59:59+08:00", "2023年12月31日星期日"],
      ["2024-06-01T00:00:01+08:00", "2024年06月01日星期六"],
    ];
    await p.clock.install();
    await p.goto(bed.url("/connectservice"));
    await kitReady(p);
    for (const [iso, want] of cases) {
      const at = new Date(iso);
      await p.clock.setFixedTime(at);
      assert.equal(await p.evaluate(() => getFormattedCurrentDate()), want, iso);
      assert.equal(await p.evaluate(() => Timest()), String(Math.floor(at.getTime() / 1000)), iso);
    }
  } finally {
    await p.close();
  }
});

test("appNotify shows 5 s and appExit 30 s, at the top centre, 300 px wide", async () => {
  const p = await browser.newPage();
  try {
    await p.clock.install();
    await p.goto(bed.url("/connectservice"));
    await kitReady(p);
    const cases = [
      ["appNotify", "网络异常", 5000],
      ["appExit", "登录授权已失效，请重新登录.", 30000],
    ];
    for (const [fn, text, shown] of cases) {
      await p.evaluate(([f, t]) => window[f](t), [fn, text]);
      const note = p.locator(".ui-notify-top-center .ui-dialog-notify", { hasText: text });
      await note.waitFor();
      assert.equal(await note.evaluate((e) => e.getBoundingClientRect().width), 300, fn);
      await p.clock.runFor(shown - 500);
      assert.equal(await note.count(), 1, `${fn} still shown before ${shown} ms`);
      await p.clock.runFor(1000);
      assert.equal(await note.count(), 0, `${fn} gone after ${shown} ms`);
    }
  } finally {
    await p.close();
  }
});

test("messageRedirect shows the message and leaves after the delay", async () => {
  const p = await browser.newPage();
  try {
    await p.clock.install();
    await p.goto(bed.url("/connectservice"));
    await kitReady(p);
    await p.evaluate(() => messageRedirect("操作成功", "/connectservice?left=1", 3000));
    await p.locator(".ui-dialog-msg", { hasText: "操作成功" }).waitFor();
    await p.clock.runFor(2900);
    assert.doesNotMatch(p.url(), /left=1/);
    await p.clock.runFor(200);
    await p.waitForURL(/\/connectservice\?left=1$/);
  } finally {
    await p.close();
  }
});
