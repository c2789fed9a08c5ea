// The plots of a lysi report page. The page holds its numbers in the JSON element #lysi-data;
// this script draws them with uPlot. <body> gets data-report-ready="N" when N plots have been
// drawn, and data-report-error with the message of any script error.
(function () {
  "use strict";
  var body = document.body;
  function fail(message) {
    if (!body.hasAttribute("data-report-error"))
      body.setAttribute("data-report-error", String(message || "script error"));
  }
  window.addEventListener("error", function (e) {
    fail(e.message || (e.error && e.error.message));
  });
  window.addEventListener("unhandledrejection", function (e) {
    fail((e.reason && e.reason.message) || String(e.reason));
  });

  var COLORS = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf", "#8c564b",
                "#e377c2", "#7f7f7f", "#bcbd22"];
  function color(i) { return COLORS[i % COLORS.length]; }
  var DAY = 86400;

  // --- data

  function bytes(b64) {
    var bin = atob(b64), u = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) u[i] = bin.charCodeAt(i);
    return u.buffer;
  }
  function f32(b64) { return new Float32Array(bytes(b64)); }
  function i32(b64) { return new Int32Array(bytes(b64)); }
  function num(v) { return v == null || isNaN(v) ? null : v; }

  // A level of a plotted series: items at times t(k) with a least and a greatest value.
  function level(raw) {
    var L = { t0: raw.t0, w: raw.w };
    if (raw.w === 0) {
      L.off = i32(raw.off);
      L.min = f32(raw.v);
      L.max = L.min;
      L.n = L.min.length;
    } else {
      L.min = f32(raw.min);
      L.max = f32(raw.max);
      L.n = L.min.length;
    }
    return L;
  }
  function timeOf(L, k) { return L.w === 0 ? L.t0 + L.off[k] : L.t0 + k * L.w + L.w / 2; }
  // First item whose time is >= t.
  function lowerBound(L, t) {
    if (L.w !== 0) return Math.max(0, Math.min(L.n, Math.ceil((t - L.t0 - L.w / 2) / L.w)));
    var lo = 0, hi = L.n;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (L.t0 + L.off[mid] < t) lo = mid + 1; else hi = mid;
    }
    return lo;
  }
  // The finest level that has at most cap items in [a, b].
  function pick(levels, a, b, cap) {
    for (var i = levels.length - 1; i > 0; i--) {
      var L = levels[i];
      if (lowerBound(L, b) - lowerBound(L, a) <= cap) return L;
    }
    return levels[0];
  }

  // Least and greatest value of every column of [a, b) for each series (a list of levels),
  // and the markers (times and values) in the columns. Returns uPlot data: x holds every
  // column that has a value twice (least, then greatest value), markers on the first of them.
  function columns(seriesLevels, markers, a, b, ncol) {
    var d = (b - a) / ncol;
    var mins = [], maxs = [], has = new Uint8Array(ncol);
    seriesLevels.forEach(function (levels, s) {
      var mn = new Float64Array(ncol).fill(NaN), mx = new Float64Array(ncol).fill(NaN);
      if (levels) {
        var L = pick(levels, a, b, 40 * ncol);
        var k0 = lowerBound(L, a), k1 = lowerBound(L, b + 1e-9);
        for (var k = k0; k < k1; k++) {
          var lo = L.min[k], hi = L.max[k];
          if (isNaN(lo)) continue;
          var c = Math.floor((timeOf(L, k) - a) / d);
          if (c < 0) c = 0; else if (c >= ncol) c = ncol - 1;
          if (!(mn[c] <= lo)) mn[c] = lo;
          if (!(mx[c] >= hi)) mx[c] = hi;
          has[c] = 1;
        }
      }
      mins.push(mn); maxs.push(mx);
    });
    var mk = markers.map(function (m) {
      var v = new Float64Array(ncol).fill(NaN);
      if (m) {
        for (var k = 0; k < m.t.length; k++) {
          var t = m.t[k];
          if (t < a || t > b) continue;
          var c = Math.min(ncol - 1, Math.floor((t - a) / d));
          if (!(v[c] >= m.v[k])) v[c] = m.v[k];
          has[c] = 1;
        }
      }
      return v;
    });
    var x = [], ys = seriesLevels.map(function () { return []; }), ms = mk.map(function () { return []; });
    for (var c = 0; c < ncol; c++) {
      if (!has[c]) continue;
      var tc = a + (c + 0.5) * d;
      x.push(tc, tc);
      for (var s = 0; s < ys.length; s++) { ys[s].push(num(mins[s][c]), num(maxs[s][c])); }
      for (var j = 0; j < ms.length; j++) { ms[j].push(num(mk[j][c]), null); }
    }
    return [x].concat(ys, ms);
  }

  // --- plot helpers

  var plots = [], expected = 0, drawn = 0;
  function noteDrawn() {
    drawn++;
    if (drawn === expected) {
      // milliseconds from the start of the page load to the last plot drawn
      body.setAttribute("data-report-ms", String(Math.round(performance.now())));
      body.setAttribute("data-report-ready", String(drawn));
      if (location.hash === "#selftest") selftest();
    }
  }
  function figure(id) { return document.querySelector('figure[data-plot="' + id + '"]'); }
  function widthOf(fig) { return Math.max(320, fig.querySelector(".u").clientWidth || 600); }
  var utc = function (ts) { return uPlot.tzDate(new Date(ts * 1e3), "Etc/UTC"); };

  // Zoom around the cursor with the mouse wheel; the arrow keys pan while the plot is hovered.
  function wheelZoom(u, full) {
    u.over.addEventListener("wheel", function (e) {
      e.preventDefault();
      var x = u.posToVal(e.offsetX, "x"), mn = u.scales.x.min, mx = u.scales.x.max;
      var f = e.deltaY < 0 ? 0.75 : 1 / 0.75;
      var a = x - (x - mn) * f, b = x + (mx - x) * f;
      if (a < full[0]) a = full[0];
      if (b > full[1]) b = full[1];
      if (b - a < 60) return;
      u.setScale("x", { min: a, max: b });
    }, { passive: false });
  }
  function resetOnDblclick(full) {
    return function (u) {
      return function () { u.setScale("x", { min: full[0], max: full[1] }); return null; };
    };
  }
  function pan(u, full, dir) {
    var mn = u.scales.x.min, mx = u.scales.x.max, w = mx - mn, s = dir * w / 2;
    if (mn + s < full[0]) s = full[0] - mn;
    if (mx + s > full[1]) s = full[1] - mx;
    u.setScale("x", { min: mn + s, max: mx + s });
  }
  function addButtons(fig, u, full) {
    var cap = fig.querySelector("figcaption");
    var png = cap.querySelector("button.png");
    [["◀", -1, "pan back in time"], ["▶", 1, "pan forward in time"]].forEach(function (b) {
      var el = document.createElement("button");
      el.type = "button"; el.textContent = b[0]; el.title = b[2];
      el.addEventListener("click", function () { pan(u, full, b[1]); });
      cap.insertBefore(el, png);
    });
    var all = document.createElement("button");
    all.type = "button"; all.textContent = "whole record";
    all.addEventListener("click", function () { u.setScale("x", { min: full[0], max: full[1] }); });
    cap.insertBefore(all, png);
    png.addEventListener("click", function () {
      var a = document.createElement("a");
      a.href = pngOf(fig, u);
      a.download = fig.getAttribute("data-plot") + ".png";
      document.body.appendChild(a); a.click(); a.remove();
    });
  }
  // The plot as PNG: its title, the canvas and a legend line of the series shown.
  function pngOf(fig, u) {
    var src = u.ctx.canvas, ratio = src.width / u.width;
    var head = Math.round(28 * ratio), foot = Math.round(24 * ratio);
    var c = document.createElement("canvas");
    c.width = src.width; c.height = src.height + head + foot;
    var g = c.getContext("2d");
    g.fillStyle = "#fff"; g.fillRect(0, 0, c.width, c.height);
    g.fillStyle = "#222"; g.font = "bold " + Math.round(14 * ratio) + "px sans-serif";
    g.fillText(fig.querySelector("figcaption span").textContent, 8 * ratio, 19 * ratio);
    g.drawImage(src, 0, head);
    var x = 8 * ratio, y = head + src.height + 16 * ratio;
    g.font = Math.round(12 * ratio) + "px sans-serif";
    u.series.forEach(function (s, i) {
      if (i === 0 || !s.show || !s.label) return;
      var st = typeof s.stroke === "function" ? s.stroke(u, i) : s.stroke;
      g.fillStyle = st || "#222";
      g.fillRect(x, y - 9 * ratio, 14 * ratio, 4 * ratio);
      x += 18 * ratio;
      g.fillStyle = "#222";
      g.fillText(s.label, x, y);
      x += g.measureText(s.label).width + 14 * ratio;
    });
    return c.toDataURL("image/png");
  }

  function pad2(n) { return (n < 10 ? "0" : "") + n; }
  function dayText(d) { return d.getUTCFullYear() + "-" + pad2(d.getUTCMonth() + 1) + "-" + pad2(d.getUTCDate()); }
  // Time axis labels in UTC, as the labels of the output files: dates, and the time of day
  // when the ticks are closer than a day (the date under the first tick of each day).
  var timeAxis = {
    label: "time (UTC, as the labels of the output files)",
    labelSize: 18,
    size: 52,
    values: function (u, splits, ax, space, incr) {
      var lastDay = null;
      return splits.map(function (ts) {
        var d = new Date(ts * 1e3), day = dayText(d);
        if (incr >= DAY) return day;
        var hm = pad2(d.getUTCHours()) + ":" + pad2(d.getUTCMinutes());
        if (incr < 60) hm += ":" + pad2(d.getUTCSeconds());
        var out = day !== lastDay ? hm + "\n" + day : hm;
        lastDay = day;
        return out;
      });
    }
  };
  function zeroBased(u, mn, mx) {
    var lo = Math.min(0, mn), hi = Math.max(0, mx);
    if (hi === lo) hi = lo + 1;
    return [lo, hi + (hi - lo) * 0.05];
  }

  function make(fig, opts, data, full) {
    expected++;
    opts.width = widthOf(fig);
    opts.height = opts.height || 280;
    opts.tzDate = utc;
    opts.padding = [12, 44, 0, 0];
    opts.axes[0] = Object.assign({}, timeAxis, opts.axes[0]);
    opts.cursor = Object.assign({ bind: { dblclick: resetOnDblclick(full) } }, opts.cursor || {});
    opts.hooks = opts.hooks || {};
    var first = true;
    (opts.hooks.draw = opts.hooks.draw || []).push(function () {
      if (first) { first = false; noteDrawn(); }
    });
    var u = new uPlot(opts, data, fig.querySelector(".u"));
    wheelZoom(u, full);
    addButtons(fig, u, full);
    plots.push({ fig: fig, u: u });
    return u;
  }

  function mmAxis(label) {
    return { label: label, size: 60, values: function (u, v) { return v.map(function (x) { return x.toFixed(x !== 0 && Math.abs(x) < 10 ? 1 : 0); }); } };
  }

  // --- the page

  var all = JSON.parse(document.getElementById("lysi-data").textContent);
  var R = all.report, P = all.plots, nlys = R.lysimeters;
  var full = [P.t0, P.t1 > P.t0 ? P.t1 : P.t0 + 60];
  var lysPlots = [];  // plots whose series i+1 is lysimeter i

  // Cumulative balance.
  var cum = P.cumulative, steps = i32(cum.steps);
  var cx = Array.from(steps, function (j) { return cum.t0 + 60 * j; });
  [["cum-P", "P", "cumulative P (mm)"], ["cum-ET", "ET", "cumulative ET (mm)"],
   ["cum-seepage", "seepage", "cumulative seepage (mm)"],
   ["cum-storage", "storage", "cumulative storage change (mm)"]].forEach(function (q) {
    var series = [{}], data = [cx];
    for (var i = 0; i < nlys; i++) {
      series.push({ label: "L" + (i + 1), stroke: color(i), width: 1.5,
                    value: function (u, v) { return v == null ? "–" : v.toFixed(1) + " mm"; } });
      data.push(Array.from(f32(cum[q[1]][i]), num));
    }
    lysPlots.push(make(figure(q[0]), {
      series: series, scales: { x: { time: true } },
      axes: [{}, mmAxis(q[2])]
    }, data, [cx[0], cx[cx.length - 1] > cx[0] ? cx[cx.length - 1] : cx[0] + 60]));
  });

  // Daily balance: grouped bars, one group per day.
  var dates = R.daily.dates;
  var dx = dates.map(function (s) {
    var p = s.split(/[\/_:]/).map(Number);
    return Date.UTC(p[0], p[1] - 1, p[2], p[3], p[4], p[5]) / 1000;
  });
  var dfull = dx.length ? [dx[0], dx[dx.length - 1] + DAY] : full;
  function groupedBars(index, count) {
    return function (u, sidx, i0, i1) {
      var path = new Path2D(), xs = u.data[0], ys = u.data[sidx];
      var dayPx = u.valToPos(full[0] + DAY, "x", true) - u.valToPos(full[0], "x", true);
      var w = Math.max(1, dayPx * 0.8 / count), y0 = u.valToPos(0, "y", true);
      for (var i = i0; i <= i1; i++) {
        var v = ys[i];
        if (v == null) continue;
        var x = u.valToPos(xs[i], "x", true) + dayPx * 0.1 + index * dayPx * 0.8 / count;
        var y = u.valToPos(v, "y", true);
        path.rect(x, Math.min(y, y0), w, Math.max(1, Math.abs(y0 - y)));
      }
      return { stroke: path, fill: path };
    };
  }
  [["daily-P", "P", "P (mm/day)"], ["daily-ET", "ET", "ET (mm/day)"],
   ["daily-seepage", "seepage", "seepage (mm/day)"]].forEach(function (q) {
    var series = [{ value: function (u, v) { return v == null ? "–" : uPlot.fmtDate("{YYYY}-{MM}-{DD}")(utc(v)); } }], data = [dx];
    for (var i = 0; i < nlys; i++) {
      series.push({ label: "L" + (i + 1), stroke: color(i), fill: color(i), width: 0,
                    paths: groupedBars(i, nlys), points: { show: false },
                    value: function (u, v) { return v == null ? "–" : v.toFixed(2) + " mm"; } });
      data.push(R.daily[q[1]].map(function (row) { return num(row[i]); }));
    }
    lysPlots.push(make(figure(q[0]), {
      series: series,
      scales: { x: { time: true, range: function (u, mn, mx) {
                  // the whole record: from the first day's start to the last day's end
                  return mn === dx[0] && mx === dx[dx.length - 1] ? [dfull[0], dfull[1]] : [mn, mx];
                } },
                y: { range: zeroBased } },
      axes: [{}, mmAxis(q[2])]
    }, data, dfull));
  });

  // Spread across the lysimeters: median, least and greatest daily P and ET.
  function spread(name) {
    var med = [], lo = [], hi = [];
    R.daily[name].forEach(function (row) {
      var v = row.filter(function (x) { return x != null && isFinite(x); }).sort(function (a, b) { return a - b; });
      if (!v.length) { med.push(null); lo.push(null); hi.push(null); return; }
      var m = v.length >> 1;
      med.push(v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2);
      lo.push(v[0]); hi.push(v[v.length - 1]);
    });
    return [med, lo, hi];
  }
  var sp = spread("P"), se = spread("ET");
  function mmValue(u, v) { return v == null ? "–" : v.toFixed(2) + " mm"; }
  make(figure("spread"), {
    series: [{},
      { label: "P median", stroke: "#1f77b4", width: 2, value: mmValue },
      { label: "P least", stroke: "rgba(31,119,180,0.5)", width: 1, value: mmValue },
      { label: "P greatest", stroke: "rgba(31,119,180,0.5)", width: 1, value: mmValue },
      { label: "ET median", stroke: "#2ca02c", width: 2, value: mmValue },
      { label: "ET least", stroke: "rgba(44,160,44,0.5)", width: 1, value: mmValue },
      { label: "ET greatest", stroke: "rgba(44,160,44,0.5)", width: 1, value: mmValue }],
    bands: [{ series: [3, 2], fill: "rgba(31,119,180,0.15)" }, { series: [6, 5], fill: "rgba(44,160,44,0.15)" }],
    scales: { x: { time: true } },
    axes: [{}, mmAxis("mm/day")]
  }, [dx.map(function (t) { return t + DAY / 2; })].concat(sp, se), dfull);

  // Total mass and seepage tank of the chosen lysimeter: min/max per pixel column from the
  // finest level that the visible range allows.
  function levels(list, i) { return list[i].map(level); }
  function markers(m) {
    var off = i32(m.off), v = f32(m.v), t = new Float64Array(off.length);
    for (var k = 0; k < off.length; k++) t[k] = P.t0 + off[k];
    return { t: t, v: v };
  }
  var lysData = [];
  for (var i = 0; i < nlys; i++) {
    lysData.push({
      rawSum: levels(P.raw_sum, i), finalSum: levels(P.final_sum, i),
      rawSw: levels(P.raw_sw, i), finalSw: levels(P.final_sw, i),
      rejected: markers(P.rejected[i]), emptyings: markers(P.emptyings[i])
    });
  }
  var chosen = 0;
  // Filter lines of lysimeter i (7: every lysimeter); the tank only where Sw is blanked
  // (code 0 Sw, 2 both), the total mass wherever either part is (code 1 Lys too).
  function periodsOf(i, tank) {
    return P.filter.filter(function (f) {
      return (f[0] === i + 1 || f[0] === 7) && (f[1] === 0 || f[1] === 2 || (!tank && f[1] === 1));
    });
  }
  function shadePeriods(u, tank) {
    var ctx = u.ctx, top = u.bbox.top, h = u.bbox.height;
    ctx.save();
    ctx.fillStyle = "rgba(255,165,0,0.18)";
    periodsOf(chosen, tank).forEach(function (f) {
      var a = Math.max(f[2], u.scales.x.min), b = Math.min(f[3], u.scales.x.max);
      if (b < a) return;
      var x0 = u.valToPos(a, "x", true), x1 = u.valToPos(b, "x", true);
      ctx.fillRect(x0, top, Math.max(1, x1 - x0), h);
    });
    ctx.restore();
  }
  function kgValue(u, v) { return v == null ? "–" : v.toFixed(2) + " kg"; }
  function massPlot(id, rawKey, finalKey, markerKey, markerLabel, axis) {
    var fig = figure(id), state = { busy: false }, obj = { onRange: null };
    function dataFor(a, b, ncol) {
      var d = lysData[chosen];
      return columns([d[rawKey], d[finalKey]], [d[markerKey]], a, b, ncol);
    }
    function yRange(data) {
      var lo = Infinity, hi = -Infinity;
      for (var s = 1; s < data.length; s++)
        for (var k = 0; k < data[s].length; k++) {
          var v = data[s][k];
          if (v == null) continue;
          if (v < lo) lo = v;
          if (v > hi) hi = v;
        }
      if (!(lo <= hi)) return { min: 0, max: 1 };
      var pad = Math.max((hi - lo) * 0.05, 0.05);
      return { min: lo - pad, max: hi + pad };
    }
    var u;
    function show(a, b) {
      var data = dataFor(a, b, Math.max(200, Math.round(u ? u.bbox.width / (devicePixelRatio || 1) : widthOf(fig))));
      state.busy = true;
      u.batch(function () {
        u.setData(data, false);
        u.setScale("x", { min: a, max: b });
        u.setScale("y", yRange(data));
      });
      state.busy = false;
    }
    var initial = dataFor(full[0], full[1], widthOf(fig));
    u = make(fig, {
      height: 300,
      series: [{},
        { label: "raw", stroke: "#9a9a9a", width: 1, spanGaps: true, value: kgValue },
        { label: "final", stroke: "#1f77b4", width: 1.5, spanGaps: true, value: kgValue },
        { label: markerLabel, stroke: "#d62728", width: 0, paths: function () { return null; },
          points: { show: true, size: 5, width: 1, fill: "rgba(214,39,40,0.55)", stroke: "#d62728" }, value: kgValue }],
      scales: { x: { time: true, auto: false, min: full[0], max: full[1] },
                y: { auto: false, min: yRange(initial).min, max: yRange(initial).max } },
      axes: [{}, { label: axis, size: 70 }],
      hooks: {
        drawClear: [function (uu) { shadePeriods(uu, rawKey === "rawSw"); }],
        setScale: [function (uu, key) {
          if (key !== "x" || state.busy) return;
          show(uu.scales.x.min, uu.scales.x.max);
          if (obj.onRange) obj.onRange(uu.scales.x.min, uu.scales.x.max);
        }]
      }
    }, initial, full);
    obj.u = u;
    obj.show = show;
    return obj;
  }
  var massPlots = [
    massPlot("mass", "rawSum", "finalSum", "rejected", "rejected by the total-mass filter", "total mass (kg)"),
    massPlot("tank", "rawSw", "finalSw", "emptyings", "pump emptying (step removed)", "seepage tank (kg)")
  ];
  // The two share their time axis.
  massPlots.forEach(function (m, k) {
    var other = massPlots[1 - k];
    m.onRange = function (a, b) { other.show(a, b); };
  });

  document.querySelectorAll('#lys-select input[type="radio"]').forEach(function (el) {
    el.addEventListener("change", function () {
      chosen = Number(el.value) - 1;
      massPlots.forEach(function (m) { m.show(m.u.scales.x.min, m.u.scales.x.max); });
    });
  });
  document.querySelectorAll('#lys-toggles input[type="checkbox"]').forEach(function (el) {
    el.addEventListener("change", function () {
      var i = Number(el.getAttribute("data-lys"));
      lysPlots.forEach(function (u) { u.setSeries(i, { show: el.checked }); });
    });
  });

  // Checks of the page in a browser, for the tests: every PNG button's image, zooming, the greatest
  // plotted raw total mass of each lysimeter over the whole record, and the raw points drawn
  // when the first ten minutes are shown.
  // For scripts that drive the page: the PNG of the plot with the given data-plot name.
  window.lysiReportPng = function (id) {
    for (var k = 0; k < plots.length; k++)
      if (plots[k].fig.getAttribute("data-plot") === id) return pngOf(plots[k].fig, plots[k].u);
    return null;
  };

  function tick() { return new Promise(function (resolve) { setTimeout(resolve, 0); }); }
  async function selftest() {
    var pngs = 0;
    plots.forEach(function (p) {
      var url = pngOf(p.fig, p.u);
      if (url.indexOf("data:image/png;base64,") === 0 && url.length > 2000) pngs++;
    });
    body.setAttribute("data-selftest-png", String(pngs));
    // Every plot zooms to a quarter of its range and back; the tank follows the total mass.
    var zoomed = 0, synced = 0;
    for (var q = 0; q < plots.length; q++) {
      var p = plots[q], u = p.u, mn = u.scales.x.min, mx = u.scales.x.max;
      var a = mn + (mx - mn) * 0.25, b = mn + (mx - mn) * 0.5;
      u.setScale("x", { min: a, max: b });
      await tick();
      if (Math.abs(u.scales.x.min - a) < 1 && Math.abs(u.scales.x.max - b) < 1) zoomed++;
      if (p.fig.getAttribute("data-plot") === "mass") {
        var t = massPlots[1].u.scales.x;
        if (Math.abs(t.min - a) < 1 && Math.abs(t.max - b) < 1) synced++;
      }
      u.setScale("x", { min: mn, max: mx });
      await tick();
    }
    body.setAttribute("data-selftest-zoomed", String(zoomed));
    body.setAttribute("data-selftest-synced", String(synced));
    var mass = massPlots[0], maxima = [];
    for (var i = 0; i < nlys; i++) {
      chosen = i;
      mass.show(full[0], full[1]);
      var hi = -Infinity;
      mass.u.data[1].forEach(function (v) { if (v != null && v > hi) hi = v; });
      maxima.push(hi);
    }
    body.setAttribute("data-selftest-raw-max", maxima.join(" "));
    chosen = 0;
    mass.show(full[0], Math.min(full[1], full[0] + 600));
    var raw = 0;
    for (var k = 0; k < mass.u.data[1].length; k += 2) if (mass.u.data[1][k] != null) raw++;
    body.setAttribute("data-selftest-zoom-points", String(raw));
    mass.show(full[0], full[1]);
    // The controls: the last lysimeter's checkbox hides its series in every plot of lysimeters,
    // its radio button shows it in the mass plot.
    var box = document.querySelector('#lys-toggles input[data-lys="' + nlys + '"]');
    box.checked = false;
    box.dispatchEvent(new Event("change"));
    var hidden = lysPlots.filter(function (u) { return !u.series[nlys].show; }).length;
    box.checked = true;
    box.dispatchEvent(new Event("change"));
    body.setAttribute("data-selftest-hidden", String(hidden));
    var radio = document.querySelector('#lys-select input[value="' + nlys + '"]');
    radio.checked = true;
    radio.dispatchEvent(new Event("change"));
    var top = -Infinity;
    mass.u.data[1].forEach(function (v) { if (v != null && v > top) top = v; });
    body.setAttribute("data-selftest-chosen-max", String(top));
  }
})();
