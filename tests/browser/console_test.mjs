// tests/browser/console_test.mjs: the SOAP console and the hub list page in headless chromium, as
// a person uses them. Usage: node console_test.mjs SERVER CASE SCREENSHOT_FOLDER.
import { PASSWORD, expect, run } from "./browser.mjs";

const [server, name, shots] = process.argv.slice(2);

async function openConsole(page, hub) {
  await page.goto(hub.url + "kshhsoap.htm");
  await page.waitForSelector("#f-object");  // the composer is built from the service description
}

async function getRows(page, fields) {
  await page.selectOption("#method", "CT_Get");
  await page.fill("#f-userid", "sysadmin");
  await page.fill("#f-password", fields.password || PASSWORD);
  await page.fill("#f-object", fields.object || "Demo_CPU");
  await page.fill("#f-target", fields.target || "");
  if (fields.history) await page.check("#f-history");
  await page.click("#send");
  await page.waitForFunction(() => !/Sending/.test(document.getElementById("summary").textContent) &&
                                   document.getElementById("summary").textContent !== "Nothing sent yet.");
}

async function summary(page) {
  return (await page.textContent("#summary")).trim();
}

// The cells of the reply's tables: [{caption, head: [...], rows: [[{text, cls, title, align}]]}].
async function tables(page) {
  return page.$$eval("#reply table.rows", (all) => all.map((t) => ({
    caption: t.caption.textContent,
    head: [...t.tHead.rows[0].cells].map((c) => c.textContent),
    rows: [...t.tBodies[0].rows].map((r) => [...r.cells].map((c) => ({
      text: c.textContent, cls: c.className, title: c.querySelector("time")?.title || "",
      align: getComputedStyle(c).textAlign })))
  })));
}

const cases = {
  // CT_Get composed from its fields, sent, and its rows shown as a table; then the same
  // envelope edited by hand before sending.
  async console_shows_rows_as_a_table({ hub, page, shot }) {
    await openConsole(page, hub);
    const options = await page.$$eval("#method option", (all) => all.map((o) => o.textContent));
    expect(options.length === 18 && options.includes("CT_Alert") && options.includes("CT_Thresholds"),
           "methods: " + options);
    await page.fill("#f-userid", "sysadmin");
    await page.fill("#f-password", PASSWORD);
    await page.fill("#f-object", "Demo_CPU");
    const envelope = await page.inputValue("#envelope");
    expect(envelope.includes("<CT_Get>") && envelope.includes("<object>Demo_CPU</object>") &&
           envelope.includes("<password>********</password>") && !envelope.includes(PASSWORD),
           "envelope: " + envelope);
    await page.click("#send");
    await page.waitForSelector("#reply table.rows");
    const [table] = await tables(page);
    expect(JSON.stringify(table.head) === JSON.stringify(["Origin_Node", "Timestamp", "CPU_ID", "Busy_Percent", "Name"]),
           "head: " + table.head);
    expect(table.rows.length === 4 && table.caption.includes("Demo_CPU"), "rows: " + JSON.stringify(table));
    const [origin, stamp, cpu, busy, cpuName] = table.rows[0];
    expect(origin.text === "demo1:DM" && cpuName.text === "cpu0", JSON.stringify(table.rows[0]));
    expect(cpu.cls === "num" && busy.cls === "num" && busy.align === "right" && origin.align === "left",
           "numbers right-aligned: " + JSON.stringify(table.rows[0]));
    const m = /^1(\d\d)(\d\d)(\d\d)(\d\d)(\d\d)(\d\d)\d{3}$/.exec(stamp.title);
    expect(m && stamp.text === `20${m[1]}-${m[2]}-${m[3]} ${m[4]}:${m[5]}:${m[6]}`,
           "time stamp shown as local time with the raw value on hover: " + JSON.stringify(stamp));
    expect(/^4 rows in 1 table · HTTP 200 · \d+ ms$/.test(await summary(page)), await summary(page));
    await shot("console-table");
    await page.click("#view-toggle");
    const xml = await page.textContent("#xml");
    expect(await page.isVisible("#xml") && !(await page.isVisible("#reply")) &&
           /\n  <SOAP-ENV:Body>\n    <SOAP-CHK:Success/.test(xml) && xml.includes("<Busy_Percent dt=\"number\">"),
           "pretty XML view: " + xml.slice(0, 300));
    await page.click("#view-toggle");
    expect(await page.isVisible("#reply table.rows"), "back to the tables");
    const edited = (await page.inputValue("#envelope")).replace("Demo_CPU", "Demo_Disk");
    await page.fill("#envelope", edited);
    expect(await page.isVisible("#edited"), "hand edits are flagged");
    await page.fill("#f-target", "demo1:DM");  // no longer reaches the edited envelope
    expect((await page.inputValue("#envelope")) === edited, "a field change overwrote the edits");
    await page.click("#send");
    await page.waitForFunction(() => /Demo_Disk/.test(document.querySelector("#reply caption")?.textContent || ""));
    const [disk] = await tables(page);
    expect(disk.head.includes("Mount_Point") && disk.rows.length >= 2, "edited request: " + JSON.stringify(disk));
  },

  // A reply holding several TABLE elements (two forwarded requests) shows a table for each.
  async console_shows_a_table_per_table_element({ hub, page, shot }) {
    await openConsole(page, hub);
    await page.selectOption("#method", "CT_Redirect");
    const get = (object) => `<request endpoint="${hub.url}"><SOAP-ENV:Envelope><SOAP-ENV:Body><CT_Get>` +
      `<userid>sysadmin</userid><password>${PASSWORD}</password><object>${object}</object></CT_Get>` +
      "</SOAP-ENV:Body></SOAP-ENV:Envelope></request>";
    const envelope = (await page.inputValue("#envelope"))
      .replace("<CT_Redirect>\n", `<CT_Redirect>\n<userid>sysadmin</userid><password>${PASSWORD}</password>` +
               get("Demo_CPU") + get("Demo_Disk") + "\n");
    await page.fill("#envelope", envelope);
    await page.click("#send");
    await page.waitForSelector("#reply table.rows");
    const shown = await tables(page);
    expect(shown.length === 2 && shown[0].caption.startsWith("Demo_CPU (KDM.DEMOCPU)") &&
           shown[1].caption.startsWith("Demo_Disk") && shown[1].head.includes("Mount_Point"),
           "tables: " + JSON.stringify(shown.map((t) => [t.caption, t.head])));
    const rows = shown[0].rows.length + shown[1].rows.length;
    expect(await summary(page) === rows + " rows in 2 tables · HTTP 200 · " + /\d+ ms$/.exec(await summary(page))[0],
           await summary(page));
    await shot("console-two-tables");
  },

  // A fault replaces the previous table and shows its code, string and detail as an error.
  async console_shows_a_fault_as_a_fault({ hub, page, shot }) {
    await openConsole(page, hub);
    await getRows(page, {});
    expect(await page.isVisible("#reply table.rows"), "first reply: " + await summary(page));
    await getRows(page, { password: "wrong-password" });
    await page.waitForSelector("#fault");
    const parts = await page.$$eval("#fault dd", (all) => all.map((d) => [d.className, d.textContent]));
    expect(JSON.stringify(parts) === JSON.stringify([["faultcode", "SOAP-ENV:Client"],
      ["faultstring", "QMX logon validation failed."], ["detail", "sysadmin"]]), JSON.stringify(parts));
    expect(await page.getAttribute("#fault", "role") === "alert", "fault not marked as an alert");
    expect((await page.$$("#reply table.rows")).length === 0, "the earlier table stayed");
    expect(/^SOAP fault: QMX logon validation failed\. · HTTP 200 · \d+ ms$/.test(await summary(page)), await summary(page));
    const colors = await page.$eval("#fault", (f) => [getComputedStyle(f).backgroundColor, getComputedStyle(document.body).backgroundColor]);
    expect(colors[0] !== colors[1], "fault not set apart: " + colors);
    await shot("console-fault");
  },

  // A history request draws a line chart per numeric column, one line per origin node (and CPU).
  async console_charts_a_history({ hub, page, shot }) {
    await openConsole(page, hub);
    await getRows(page, { target: "*DEMO_SYSTEMS", history: true });
    await page.waitForSelector("#chart svg");
    const charts = await page.$$eval("#chart figure", (all) => all.map((f) => ({
      title: f.querySelector("h3").textContent,
      series: [...f.querySelectorAll("g.series")].map((g) => ({
        key: g.dataset.series, points: g.querySelector("polyline").getAttribute("points").split(" ").length })),
    })));
    // CPU_ID never changes along a line, so only Busy_Percent is drawn.
    expect(charts.map((c) => c.title).join() === "Busy_Percent over Write_Time", "charts: " + JSON.stringify(charts));
    const busy = charts[0].series;
    const keys = busy.map((s) => s.key).sort();
    expect(JSON.stringify(keys) === JSON.stringify(["demo1:DM · cpu0", "demo1:DM · cpu1", "demo2:DM · cpu0", "demo2:DM · cpu1"]),
           "lines: " + keys);
    const [table] = await tables(page);
    const perLine = table.rows.filter((r) => r[1].text === "demo2:DM" && r[5].text === "cpu1").length;
    expect(busy.find((s) => s.key === "demo2:DM · cpu1").points === perLine && perLine > 10,
           "points of demo2:DM · cpu1: " + perLine + " " + JSON.stringify(busy));
    const legend = await page.$$eval("#chart .legend li", (all) => all.map((l) => l.textContent));
    expect(legend.length === 4, "legend: " + legend);
    expect(await page.getAttribute("#chart svg", "role") === "img", "chart without a role");
    // A narrower window draws the chart again at its new width, so its lettering keeps its size.
    const drawnWidth = () => page.$eval("#chart svg", (s) => Number(s.getAttribute("viewBox").split(" ")[2]));
    const wide = await drawnWidth();
    await page.setViewportSize({ width: 800, height: 900 });
    await page.waitForFunction((before) => Number(document.querySelector("#chart svg").getAttribute("viewBox").split(" ")[2]) < before, wide);
    const narrow = await drawnWidth();
    expect(wide > 1000 && narrow < 780, "chart widths " + wide + " then " + narrow);
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.waitForFunction((before) => Number(document.querySelector("#chart svg").getAttribute("viewBox").split(" ")[2]) === before, wide);
    await page.locator("#reply-title").scrollIntoViewIfNeeded();
    await page.evaluate(() => document.getElementById("reply-title").scrollIntoView());
    await shot("console-chart", false);
  },

  // Every method has a composer whose envelope is well-formed; the page works from the keyboard.
  async console_composes_every_method_by_keyboard({ hub, page }) {
    await openConsole(page, hub);
    const wsdl = await (await page.request.get(hub.url + "?wsdl")).text();
    const problems = await page.evaluate(async (text) => {
      const doc = new DOMParser().parseFromString(text, "text/xml");
      const XSD = "http://www.w3.org/2001/XMLSchema", out = [];
      const schema = [...doc.getElementsByTagNameNS(XSD, "schema")].find((s) => !s.getAttribute("targetNamespace"));
      for (const method of [...schema.children].filter((e) => e.localName === "element")) {
        const name = method.getAttribute("name");
        const wanted = [...method.querySelector("sequence").children].map((e) => e.getAttribute("name"));
        const select = document.getElementById("method");
        select.value = name;
        select.dispatchEvent(new Event("change"));
        const shown = [...document.querySelectorAll("#fields [data-element]")].map((i) => i.dataset.element)
          .filter((n) => n !== "@persist");
        if (shown.join() !== wanted.join()) out.push(name + ": fields " + shown + " for " + wanted);
        const required = [...document.querySelectorAll("#fields [aria-required]")].map((i) => i.dataset.element);
        const marked = [...method.querySelector("sequence").children].filter((e) => e.getAttribute("minOccurs") === "1")
          .map((e) => e.getAttribute("name"));
        if (required.join() !== marked.join()) out.push(name + ": required " + required + " for " + marked);
        for (const input of document.querySelectorAll("#fields input[type=text], #fields textarea")) {
          input.value = input.dataset.kind === "markup" ? "<x>1 &amp; 2</x>" : "a<b & \"c\"";
          input.dispatchEvent(new Event("input"));
        }
        const sent = new DOMParser().parseFromString(document.getElementById("envelope").value, "text/xml");
        const body = sent.getElementsByTagNameNS("http://schemas.xmlsoap.org/soap/envelope/", "Body")[0];
        if (sent.getElementsByTagName("parsererror").length || !body || body.firstElementChild.localName !== name)
          out.push(name + ": envelope " + document.getElementById("envelope").value);
      }
      return out;
    }, wsdl);
    expect(problems.length === 0, problems.join("\n"));
    await page.reload();
    await page.waitForSelector("#f-object");
    // From the top of the page, Tab reaches the method, the fields, the envelope and Send.
    const reached = [];
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press("Tab");
      reached.push(await page.evaluate(() => document.activeElement.id));
    }
    for (const id of ["method", "f-userid", "f-password", "f-object", "envelope", "send"])
      expect(reached.includes(id), id + " not reached by Tab: " + reached);
    await page.focus("#f-userid");
    await page.keyboard.type("sysadmin");
    await page.keyboard.press("Tab");
    await page.keyboard.type(PASSWORD);
    await page.focus("#f-object");
    await page.keyboard.type("Demo_Disk");
    await page.keyboard.press("Control+Enter");
    await page.waitForSelector("#reply table.rows");
    expect(/rows in 1 table/.test(await summary(page)), await summary(page));
  },

  // 800 pixels wide in dark mode: nothing runs off the page, and the colours are dark.
  async console_fits_800_pixels_in_dark_mode({ hub, page, shot }) {
    await openConsole(page, hub);
    await getRows(page, { target: "*DEMO_SYSTEMS", history: true });
    await page.waitForSelector("#chart svg");
    const layout = await page.evaluate(() => ({
      page: document.documentElement.scrollWidth, view: window.innerWidth,
      background: getComputedStyle(document.body).backgroundColor, text: getComputedStyle(document.body).color,
      wide: [...document.querySelectorAll("input, select, textarea, button, svg")]
        .filter((e) => e.getBoundingClientRect().right > window.innerWidth + 1).map((e) => e.id || e.tagName),
    }));
    expect(layout.page <= layout.view && layout.wide.length === 0, "runs off the page: " + JSON.stringify(layout));
    const level = (rgb) => rgb.match(/\d+/g).slice(0, 3).map(Number).reduce((a, b) => a + b, 0) / 3;
    expect(level(layout.background) < 60 && level(layout.text) > 180, "not dark: " + JSON.stringify(layout));
    await page.evaluate(() => document.getElementById("reply-title").scrollIntoView());
    await shot("console-800-dark", false);
  },

  // A table, a fault and a chart at 800 and 1200 pixels, light and dark: nothing runs off the
  // page, the reply is brought into view, the text keeps its contrast, and each view is saved.
  async console_looks_right_at_two_widths_light_and_dark({ hub, page, shot }) {
    const replies = [
      { name: "table", fields: {}, shown: "#reply table.rows" },
      { name: "fault", fields: { password: "wrong-password" }, shown: "#fault" },
      { name: "chart", fields: { target: "*DEMO_SYSTEMS", history: true }, shown: "#chart svg" },
    ];
    const level = (rgb) => rgb.match(/[\d.]+/g).slice(0, 3).map(Number).reduce((a, b) => a + b, 0) / 3;
    for (const width of [800, 1200]) {
      for (const colorScheme of ["light", "dark"]) {
        await page.setViewportSize({ width, height: 900 });
        await page.emulateMedia({ colorScheme });
        await openConsole(page, hub);
        await shot(`console-compose-${width}-${colorScheme}`, false);
        for (const reply of replies) {
          const what = `${reply.name} at ${width} px, ${colorScheme}`;
          await getRows(page, reply.fields);
          await page.waitForSelector(reply.shown);
          const layout = await page.evaluate((selector) => {
            const shown = document.querySelector(selector).getBoundingClientRect();
            const summary = document.getElementById("summary").getBoundingClientRect();
            return {
              page: document.documentElement.scrollWidth, view: window.innerWidth,
              wide: [...document.querySelectorAll("input, select, textarea, button, svg, .fault, .legend")]
                .filter((e) => e.getBoundingClientRect().right > window.innerWidth + 1).map((e) => e.id || e.tagName),
              summaryInView: summary.top >= 0 && summary.bottom <= window.innerHeight,
              shownInView: shown.top < window.innerHeight,
              background: getComputedStyle(document.body).backgroundColor,
              text: getComputedStyle(document.body).color,
              ticks: [...document.querySelectorAll("#chart svg text")].map((t) => t.getBoundingClientRect().height),
            };
          }, reply.shown);
          expect(layout.page <= layout.view && layout.wide.length === 0, what + " runs off the page: " + JSON.stringify(layout));
          expect(layout.summaryInView && layout.shownInView, what + " not in view after sending: " + JSON.stringify(layout));
          const contrast = level(layout.text) - level(layout.background);
          expect(colorScheme === "dark" ? contrast > 120 : contrast < -120, what + " contrast: " + JSON.stringify(layout));
          // Chart labels keep a readable size whatever the width of the page.
          expect(layout.ticks.every((h) => h >= 10), what + " chart labels: " + layout.ticks);
          await shot(`console-${reply.name}-${width}-${colorScheme}`, false);
        }
      }
    }
  },

  // A network failure replaces the previous reply with an error.
  async console_reports_a_network_error({ hub, page, shot }) {
    await openConsole(page, hub);
    await getRows(page, {});
    expect(await page.isVisible("#reply table.rows"), "first reply: " + await summary(page));
    expect(await hub.stop() === 0, "hub-server did not stop");
    await page.click("#send");
    await page.waitForSelector("#reply .error");
    expect((await page.$$("#reply table.rows")).length === 0, "the earlier table stayed");
    expect(/could not be reached/.test(await page.textContent("#reply .error")), await page.textContent("#reply"));
    expect(/^Network error after \d+ ms$/.test(await summary(page)), await summary(page));
    expect(!(await page.isEnabled("#view-toggle")), "nothing to show as XML");
    await shot("console-network-error");
  },

  // The hub list page adds a hub and removes it again as sysadmin.
  async hub_list_adds_and_removes_a_hub({ hub, page, shot }) {
    await page.goto(hub.url + "kshhubs.htm");
    const add = page.locator("form", { has: page.locator("input[name=aliasname]") });
    await add.locator("input[name=qmxname]").fill("HUB_BROWSER");
    await add.locator("input[name=servicename]").fill("browserhub");
    await add.locator("input[name=aliasname]").fill("browserhub");
    await add.locator("input[name=userid]").fill("sysadmin");
    await add.locator("input[name=password]").fill(PASSWORD);
    await Promise.all([page.waitForNavigation(), add.locator("button[type=submit]").click()]);
    await page.goto(hub.url + "kshhubs.htm");
    const row = page.locator("tr", { hasText: "HUB_BROWSER" });
    await row.waitFor();
    expect((await row.textContent()).includes("browserhub"), "added row: " + await row.textContent());
    await shot("hubs-added");
    const remove = page.locator("form", { has: row });
    await row.locator("input[type=checkbox]").check();
    await remove.locator("input[name=userid]").fill("sysadmin");
    await remove.locator("input[name=password]").fill(PASSWORD);
    await Promise.all([page.waitForNavigation(), remove.locator("button[type=submit]").click()]);
    await page.goto(hub.url + "kshhubs.htm");
    await page.locator("tr", { hasText: "HUB_DEMO" }).first().waitFor();
    expect(await page.locator("tr", { hasText: "HUB_BROWSER" }).count() === 0, "the hub is still listed");
    await shot("hubs-removed");
  },
};

const options = {
  console_fits_800_pixels_in_dark_mode: { viewport: { width: 800, height: 900 }, colorScheme: "dark" },
  // The refused connection is the point of the test; the browser logs it as a failed load.
  console_reports_a_network_error: { allowed: [/net::ERR_CONNECTION_REFUSED/], stopsServer: true },
};

if (!cases[name]) {
  console.error("usage: node console_test.mjs SERVER CASE SCREENSHOT_FOLDER; cases: " + Object.keys(cases).join(" "));
  process.exit(2);
}
run(server, shots, cases[name], options[name]).then(() => console.log("ok " + name), (error) => {
  console.error(error.stack || error);
  process.exit(1);
});
