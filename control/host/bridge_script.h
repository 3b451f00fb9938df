/*
 * Holds the JavaScript bridge as one raw string for the host to inject. Inside, ask() sends each
 * request as JSON through prompt() and parses the answer. create() turns an <object> into a
 * control record kept under its host handle, and place() reports the element's box. scan() runs
 * create, the <script for> binding and place over the page; it is the single entry point, fired by
 * DOM mutations, scroll, resize, DOMContentLoaded and a 100 ms timer. The window.__kestrinHost
 * guard keeps a second injection from adding another set of observers and timers.
 */
#pragma once
// The script the host puts into every page before the page's own: it creates each <object> that
// names a control, gives the element the control's methods (any case), runs attachEvent and
// <script for=... event=...> handlers, and reports the element's box as the page lays it out.
// Every request is a prompt() the host answers synchronously on the GUI thread.

namespace control::host {

// The script does not read this constant: its MARK is spelled out in the script text, so the two
// change together.
inline constexpr const char* kBridgeMark = "\x01kestrin-host:";

// A reply that is not JSON becomes a failed reply. toWire sends integers in the 32-bit range as
// 'i' (3), other numbers as 'r' (3.5, 2147483648), and anything else that is not boolean, null or
// undefined as its String() text. dispatch copies each handler list, so a handler that detaches
// itself does not skip the next one, and it rethrows errors from a timer so the other handlers
// still run. create sets __kestrin to null before its prompt, so a scan during the request, or
// after a failure, does not create the control twice. The Proxy serves a method only where no such
// property exists: a method called focus stays hidden.
inline constexpr const char* kBridgeScript = R"JS(
(function () {
  'use strict';
  if (window.__kestrinHost) return;
  const MARK = '\u0001kestrin-host:';
  const controls = new Map();
  const prompt = window.prompt.bind(window);

  function ask(request) {
    const text = prompt(MARK + JSON.stringify(request), '');
    let reply;
    try { reply = JSON.parse(text); } catch (e) { reply = { ok: false, error: 'kestrin-host: no answer' }; }
    // Events raised inside the request reach their handlers before it returns.
    if (reply.events && reply.events.length) dispatch(reply.events);
    return reply;
  }
  function toWire(v) {
    if (v === undefined) return { t: 'u' };
    if (v === null) return { t: 'n' };
    if (typeof v === 'boolean') return { t: 'b', v: v };
    if (typeof v === 'number') {
      return Number.isInteger(v) && v >= -2147483648 && v <= 2147483647 ? { t: 'i', v: v } : { t: 'r', v: v };
    }
    return { t: 's', v: String(v) };
  }
  function fromWire(w) {
    if (!w) return undefined;
    if (w.t === 'n') return null;
    if (w.t === 'u') return undefined;
    return w.v;
  }
  function dispatch(events) {
    for (const e of events) {
      const c = controls.get(e.handle);
      if (!c) continue;
      const list = (c.handlers.get(e.name.toLowerCase()) || []).slice();
      const args = e.args.map(fromWire);
      for (const fn of list) {
        try { fn.apply(c.el, args); } catch (err) { setTimeout(function () { throw err; }); }
      }
    }
  }
  function call(c, name, args) {
    if (!controls.has(c.handle)) throw new Error('kestrin-host: the control is gone');
    const reply = ask({ op: 'call', handle: c.handle, name: name, args: Array.from(args, toWire) });
    if (!reply.ok) throw new Error(reply.error);
    return fromWire(reply.result);
  }
  function bindScripts() {
    for (const s of document.querySelectorAll('script[for][event]')) {
      if (s.__kestrinBound) continue;
      const target = document.getElementById(s.getAttribute('for'));
      if (!target || !target.__kestrin) continue;
      const m = /^\s*([A-Za-z_$][\w$]*)\s*(?:\(([^)]*)\))?\s*;?\s*$/.exec(s.getAttribute('event'));
      if (!m) continue;
      const params = (m[2] || '').split(',').map(function (x) { return x.trim(); }).filter(Boolean);
      let fn;
      try { fn = new Function(...params, s.text); } catch (e) { console.error(e); continue; }
      s.__kestrinBound = true;
      target.attachEvent(m[1], fn);
    }
  }
  function create(el) {
    if (el.__kestrin !== undefined || !el.hasAttribute('classid')) return;
    el.__kestrin = null;
    const reply = ask({ op: 'create', classid: el.getAttribute('classid'), id: el.id || '' });
    if (!reply.ok) {
      el.__kestrinError = reply.error;
      console.error(reply.error);
      return;
    }
    const c = { el: el, handle: reply.handle, handlers: new Map(), last: '',
                methods: new Map(reply.methods.map(function (n) { return [n.toLowerCase(), n]; })),
                events: new Set(reply.eventNames.map(function (n) { return n.toLowerCase(); })) };
    controls.set(c.handle, c);
    el.__kestrin = c;
    el.attachEvent = function (name, fn) {
      const key = String(name).toLowerCase();
      if (!c.events.has(key) || typeof fn !== 'function') return false;
      if (!c.handlers.has(key)) c.handlers.set(key, []);
      c.handlers.get(key).push(fn);
      return true;
    };
    el.detachEvent = function (name, fn) {
      const list = c.handlers.get(String(name).toLowerCase());
      const i = list ? list.indexOf(fn) : -1;
      if (i >= 0) list.splice(i, 1);
    };
    // Methods by any case, behind the element's own properties.
    const proto = Object.getPrototypeOf(el);
    Object.setPrototypeOf(el, new Proxy(proto, {
      get: function (target, prop, receiver) {
        if (typeof prop === 'string' && !(prop in target)) {
          const name = c.methods.get(prop.toLowerCase());
          if (name !== undefined) return function () { return call(c, name, arguments); };
        }
        return Reflect.get(target, prop, receiver);
      }
    }));
    place(c);
  }
  function place(c) {
    const el = c.el;
    if (!el.isConnected) {
      controls.delete(c.handle);
      ask({ op: 'destroy', handle: c.handle });
      return;
    }
    const r = el.getBoundingClientRect();
    const visible = el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
    const box = [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
    const key = box.join(',') + ',' + visible;
    if (key === c.last) return;
    c.last = key;
    ask({ op: 'place', handle: c.handle, x: box[0], y: box[1], w: box[2], h: box[3], visible: visible });
  }
  function scan() {
    for (const el of document.querySelectorAll('object[classid]')) create(el);
    bindScripts();
    for (const c of Array.from(controls.values())) place(c);
  }
  window.__kestrinHost = { flush: function () { ask({ op: 'flush' }); }, scan: scan };
  new MutationObserver(scan).observe(document, { subtree: true, childList: true, attributes: true });
  addEventListener('scroll', scan, true);
  addEventListener('resize', scan);
  document.addEventListener('DOMContentLoaded', scan);
  // Layout moves no event reports (late fonts, images): look again now and then.
  setInterval(scan, 100);
})();
)JS";

}  // namespace control::host
