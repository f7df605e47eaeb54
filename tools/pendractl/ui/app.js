// The page of pendractl ui: a window of the store's entries, sorted and
// filtered by the server (/api/page), kept live by the server's event
// stream (a snapshot, then the entries that changed), drawn with the DOM's
// own text nodes (entry text is never parsed as markup), and the module's
// actions as POSTs that carry the run's token. Only the window's rows are
// in the document, however large the store.
'use strict';

(function () {
  const parameters = new URLSearchParams(window.location.search);
  const token = parameters.get('token') || '';
  const STATES = ['waiting', 'submitted', 'on server', 'resolved', 'timed out'];
  const VERDICTS = ['undetermined', 'clean', 'malicious', 'suspicious'];
  const SVG = 'http://www.w3.org/2000/svg';
  const MOST_SIGNALS = 30;

  const body = document.querySelector('#entries tbody');
  const stateFilter = document.getElementById('state-filter');
  const search = document.getElementById('search');
  const chart = document.getElementById('chart');
  const message = document.getElementById('message');
  const sortChoice = document.getElementById('sort');
  // Rows in the window: 100, or the address's "rows" (1 to 500).
  const PAGE_ROWS = Math.min(500, Math.max(1, Number(parameters.get('rows')) || 100));
  let rows = [];          // the window's entries, as the server sent them
  let counts = {};        // state -> entries of the whole store
  let total = 0;          // entries of the whole store
  let matching = 0;       // entries that the filter and search take
  let offset = 0;         // of the window among them
  let loaded = false;     // whether the page has heard from the server yet
  let known = new Map();  // hash -> what the row showed, to mark rows that changed
  let timers = [];        // [cell, entry] of the durations that run on, on screen

  // Characters that change how a name reads without being seen: controls,
  // bidi controls, zero-width and other invisible format characters, tags,
  // lone surrogates. The same as pendractl's text output marks.
  const HIDDEN = /[\u0000-\u001F\u007F-\u009F\u00AD\u034F\u061C\u115F\u1160\u17B4\u17B5\u180B-\u180F\u200B-\u200F\u2028-\u202E\u2060-\u206F\u3164\uFEFF\uFFA0\uFFF9-\uFFFB\u{E0000}-\u{E007F}]|\p{Cs}/gu;

  function mark(character) {
    const code = character.codePointAt(0).toString(16).toUpperCase().padStart(4, '0');
    const node = document.createElement('span');
    node.className = 'hidden-char';
    node.title = 'a character that is not seen, U+' + code;
    node.textContent = '<U+' + code + '>';
    return node;
  }

  // Plain text into `node`; a path may break after its separators.
  function appendText(node, text, isPath) {
    if (!isPath) {
      node.appendChild(document.createTextNode(text));
      return;
    }
    text.split(/(?<=[\\/])/).forEach((part, i) => {
      if (i > 0) node.appendChild(document.createElement('wbr'));
      node.appendChild(document.createTextNode(part));
    });
  }

  // `text` into `node` as text, with each hidden character marked.
  function appendVisible(node, text, isPath) {
    let from = 0;
    for (const found of text.matchAll(HIDDEN)) {
      if (found.index > from) appendText(node, text.slice(from, found.index), isPath);
      node.appendChild(mark(found[0]));
      from = found.index + found[0].length;
    }
    if (from < text.length) appendText(node, text.slice(from), isPath);
    return node;
  }

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // What a row shows; the times of the checks change at every push.
  function shown(entry) {
    return JSON.stringify([entry.state, entry.classification_name, entry.file_paths, entry.signer, entry.file_size,
      entry.inserted_count]);
  }

  function stateClass(state) {
    return 'state-' + state.replace(/ /g, '-');
  }

  function size(bytes) {
    if (bytes === undefined) return '';
    const units = ['B', 'KiB', 'MiB', 'GiB'];
    let value = bytes;
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      unit += 1;
    }
    return (unit === 0 ? String(value) : value.toFixed(1)) + ' ' + units[unit];
  }

  function two(n) {
    return String(n).padStart(2, '0');
  }

  function time(ms) {
    if (!ms) return '';
    const d = new Date(ms);
    return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + ' ' + two(d.getHours()) + ':' +
      two(d.getMinutes()) + ':' + two(d.getSeconds());
  }

  function duration(ms) {
    const s = Math.max(0, Math.floor(ms / 1000));
    if (s < 60) return s + ' s';
    const m = Math.floor(s / 60);
    if (m < 60) return m + ' min ' + (s % 60) + ' s';
    const h = Math.floor(m / 60);
    if (h < 24) return h + ' h ' + (m % 60) + ' min';
    return Math.floor(h / 24) + ' d ' + (h % 24) + ' h';
  }

  // How long the entry has waited, or how long its verdict took (until the
  // check that brought it; a host's own verdict has no time of its own).
  function waited(entry) {
    if (!entry.creation_time) return '';
    if (entry.classification === undefined) return 'waiting ' + duration(Date.now() - entry.creation_time);
    if (entry.last_status_check_time) return duration(entry.last_status_check_time - entry.creation_time);
    return '';
  }

  function show(text, isError) {
    message.textContent = text;
    message.className = isError ? 'error' : '';
  }

  async function post(path, payload) {
    try {
      const answer = await fetch(path, {
        method: 'POST',
        headers: {'X-Pendra-Token': token, 'Content-Type': 'application/json'},
        body: JSON.stringify(payload || {}),
        cache: 'no-store',
      });
      const text = await answer.text();
      if (!answer.ok) {
        show(answer.status + ': ' + text.trim(), true);
        return;
      }
      const done = JSON.parse(text);
      show(done.done + (done.hash ? ' ' + done.hash.slice(0, 16) : '') + ': done', false);
    } catch (failure) {
      show('the server cannot be reached: ' + failure, true);
    }
  }

  function act(entry, action, payload) {
    post('/api/entries/' + encodeURIComponent(entry.hash) + '/' + action, payload);
  }

  function actions(entry) {
    const cell = element('td', 'actions');
    const short = entry.hash.slice(0, 16);
    const enable = element('button', 'enable', 'Enable');
    enable.type = 'button';
    enable.setAttribute('aria-label', 'Enable ' + short);
    enable.addEventListener('click', () => act(entry, 'enable'));
    // No verdict is chosen until the operator chooses one.
    const verdict = element('select', 'verdict-choice');
    verdict.setAttribute('aria-label', 'Verdict for ' + short);
    const none = element('option', '', 'verdict\u2026');
    none.value = '';
    verdict.appendChild(none);
    VERDICTS.forEach((name, value) => {
      const option = element('option', '', value + ' ' + name);
      option.value = String(value);
      verdict.appendChild(option);
    });
    const resolve = element('button', 'resolve', 'Resolve');
    resolve.type = 'button';
    resolve.setAttribute('aria-label', 'Resolve ' + short);
    resolve.addEventListener('click', () => {
      if (verdict.value === '') {
        show('choose a verdict for ' + short + ' first', true);
        return;
      }
      const name = VERDICTS[Number(verdict.value)];
      if (window.confirm('Resolve ' + short + ' as ' + verdict.value + ' ' + name + '?')) {
        act(entry, 'resolve', {classification: Number(verdict.value)});
      }
    });
    const remove = element('button', 'remove', 'Remove');
    remove.type = 'button';
    remove.setAttribute('aria-label', 'Remove ' + short);
    remove.addEventListener('click', () => {
      if (window.confirm('Take ' + short + ' out of pendra?')) act(entry, 'remove');
    });
    cell.append(enable, verdict, resolve, remove);
    return cell;
  }

  function row(entry) {
    const tr = element('tr');
    tr.dataset.hash = entry.hash;
    const state = element('td', 'state');
    state.appendChild(element('span', 'state-badge ' + stateClass(entry.state), entry.state));
    tr.appendChild(state);
    const verdict = element('td', 'verdict');
    if (entry.classification_name) {
      verdict.appendChild(element('span', 'verdict-badge verdict-' + entry.classification_name, entry.classification_name));
    }
    tr.appendChild(verdict);
    const hash = element('td', 'hash', entry.hash.slice(0, 16));
    hash.title = entry.hash;
    tr.appendChild(hash);
    const paths = element('td', 'paths');
    (entry.file_paths || []).forEach((path) => paths.appendChild(appendVisible(element('div'), path, true)));
    tr.appendChild(paths);
    tr.appendChild(appendVisible(element('td', 'signer'), entry.signer || ''));
    tr.appendChild(element('td', 'size number', size(entry.file_size)));
    tr.appendChild(element('td', 'captures number', String(entry.inserted_count || 0)));
    tr.appendChild(element('td', 'captured', time(entry.creation_time)));
    const wait = element('td', 'waited', waited(entry));
    tr.appendChild(wait);
    if (entry.classification === undefined) timers.push([wait, entry]);
    tr.appendChild(actions(entry));
    const before = known.get(entry.hash);
    if (before !== undefined && before !== shown(entry)) tr.classList.add('changed');
    return tr;
  }

  function drawTable() {
    timers = [];
    body.replaceChildren(...rows.map(row));
    known = new Map(rows.map((entry) => [entry.hash, shown(entry)]));
    const first = matching === 0 ? 0 : offset + 1;
    document.getElementById('window').textContent =
      loaded ? first + '\u2013' + (offset + rows.length) + ' of ' + matching : '';
    document.getElementById('previous').disabled = offset === 0;
    document.getElementById('next').disabled = offset + rows.length >= matching;
  }

  function svg(tag, attributes, text) {
    const node = document.createElementNS(SVG, tag);
    Object.entries(attributes).forEach(([name, value]) => node.setAttribute(name, String(value)));
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function drawChart() {
    const numbers = STATES.map((state) => counts[state] || 0);
    const most = Math.max(1, ...numbers);
    const title = chart.querySelector('title');
    const parts = [title];
    const left = 20;
    const top = 18;
    const height = 110;
    const slot = 80;
    const colours = getComputedStyle(document.documentElement);
    STATES.forEach((state, i) => {
      // A state with a few entries beside thousands is still a bar one sees.
      const h = numbers[i] === 0 ? 0 : Math.max(6, Math.round((numbers[i] / most) * height));
      const x = left + i * slot;
      const bar = svg('rect', {
        class: 'bar' + (stateFilter.value === state ? ' chosen' : ''),
        x: x, y: top + height - h, width: slot - 24, height: Math.max(h, 1), rx: 3,
        fill: colours.getPropertyValue('--' + state.replace(/ /g, '-')).trim() || '#888',
      });
      bar.dataset.state = state;
      bar.appendChild(svg('title', {}, state + ': ' + numbers[i]));
      // A bar is a button of the keyboard too: Tab reaches it, Enter or
      // Space filters by its state.
      bar.setAttribute('tabindex', '0');
      bar.setAttribute('role', 'button');
      bar.setAttribute('aria-pressed', String(stateFilter.value === state));
      bar.setAttribute('aria-label', state + ': ' + numbers[i] + (numbers[i] === 1 ? ' entry' : ' entries') +
                       '; show only these');
      const choose = () => {
        stateFilter.value = stateFilter.value === state ? '' : state;
        viewChanged();
      };
      bar.addEventListener('click', choose);
      bar.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          choose();
        }
      });
      parts.push(bar);
      parts.push(svg('text', {x: x + (slot - 24) / 2, y: top + height - h - 4, 'text-anchor': 'middle', class: 'count'},
                     String(numbers[i])));
      parts.push(svg('text', {x: x + (slot - 24) / 2, y: top + height + 16, 'text-anchor': 'middle'}, state));
    });
    parts.push(svg('line', {x1: left - 6, x2: left + STATES.length * slot - 18, y1: top + height, y2: top + height,
                            stroke: '#9aa0a8'}));
    chart.replaceChildren(...parts);
  }

  function draw() {
    drawChart();
    drawTable();
    document.getElementById('empty').classList.toggle('hidden', !loaded || body.children.length > 0);
    if (!loaded) {
      document.getElementById('summary').textContent = 'loading';
      return;
    }
    document.getElementById('summary').textContent =
      total + (total === 1 ? ' entry' : ' entries') + ', ' + (counts.resolved || 0) + ' resolved';
  }

  function noteSignal(record) {
    const list = document.getElementById('signals');
    let detail = record.signal + ' ' + record.hash.slice(0, 16);
    if (record.classification_name) detail += ' ' + record.classification_name;
    const item = element('li', '', time(Date.now()) + '  ' + detail);
    if (record.path) appendVisible(item, ' ' + record.path);
    list.prepend(item);
    while (list.children.length > MOST_SIGNALS) list.lastElementChild.remove();
  }

  // What the server says of the whole store.
  function takeSummary(summary) {
    counts = summary.counts || {};
    total = summary.total || 0;
  }

  let asked = 0;      // the number of the latest request for the window
  let marked = false; // whether the first rows have been marked

  // The window from the server, for the filter, search, sort and offset as
  // they are now; an answer to an older request is dropped.
  async function fetchWindow() {
    const number = ++asked;
    const query = new URLSearchParams({offset: String(offset), limit: String(PAGE_ROWS), sort: sortChoice.value});
    if (stateFilter.value) query.set('state', stateFilter.value);
    if (search.value.trim()) query.set('q', search.value.trim());
    if (sortChoice.selectedOptions[0] && sortChoice.selectedOptions[0].dataset.order) {
      query.set('order', sortChoice.selectedOptions[0].dataset.order);
    }
    try {
      const answer = await fetch('/api/page?' + query, {headers: {'X-Pendra-Token': token}, cache: 'no-store'});
      if (!answer.ok) {
        show(answer.status + ': ' + (await answer.text()).trim(), true);
        return;
      }
      const page = await answer.json();
      if (number !== asked) return;
      takeSummary(page);
      matching = page.matching;
      offset = page.offset;
      rows = page.entries;
      loaded = true;
      draw();
      if (!marked) {
        marked = true;
        performance.mark('pendra-first-rows');
      }
      performance.mark('pendra-rows-' + number);
    } catch (failure) {
      connectionState('the server cannot be reached', false);
    }
  }

  let fetchSoon = null;
  // Many changes close together bring one request.
  function fetchWindowSoon() {
    if (fetchSoon !== null) return;
    fetchSoon = window.setTimeout(() => {
      fetchSoon = null;
      fetchWindow();
    }, 250);
  }

  // Changed entries that are on screen are drawn at once; anything that can
  // change which rows the window holds brings the window again.
  function takeChanges(changes) {
    takeSummary(changes);
    const onScreen = new Map(rows.map((entry, i) => [entry.hash, i]));
    let refetch = changes.many === true || (changes.removed || []).length > 0 || sortChoice.value !== 'captured' ||
      Boolean(stateFilter.value) || Boolean(search.value.trim());
    (changes.changed || []).forEach((entry) => {
      if (onScreen.has(entry.hash)) rows[onScreen.get(entry.hash)] = entry;
      else refetch = true;
    });
    draw();
    if (refetch) fetchWindowSoon();
  }

  function viewChanged() {
    offset = 0;
    fetchWindow();
  }

  function connectionState(text, live) {
    const connection = document.getElementById('connection');
    connection.textContent = text;
    connection.className = live ? 'online' : 'offline';
  }

  const RETRY_MS = 5000;
  let retry = null;

  // The event stream; when the server refuses it (too many pages open, or
  // the server gone), the list from the API every few seconds, and the
  // stream tried again, until it is back.
  function listen() {
    retry = null;
    const events = new EventSource('/api/events?token=' + encodeURIComponent(token));
    events.addEventListener('open', () => connectionState('live', true));
    events.addEventListener('error', () => {
      if (events.readyState !== EventSource.CLOSED) {
        connectionState('reconnecting', false);
        return;
      }
      // A refusal ends the stream for good; the browser does not try again.
      events.close();
      connectionState('not live: the list is read every ' + RETRY_MS / 1000 + ' s', false);
      fetchWindow();
      if (retry === null) retry = window.setTimeout(listen, RETRY_MS);
    });
    events.addEventListener('snapshot', (event) => {
      takeSummary(JSON.parse(event.data));
      fetchWindow();
    });
    events.addEventListener('changes', (event) => takeChanges(JSON.parse(event.data)));
    events.addEventListener('signal', (event) => noteSignal(JSON.parse(event.data)));
    events.addEventListener('failure', (event) => show(JSON.parse(event.data).error, true));
    events.addEventListener('sweep', (event) => {
      sweeping = JSON.parse(event.data).running === true;
      drawPush();
    });
  }

  let typing = null;
  stateFilter.addEventListener('change', viewChanged);
  sortChoice.addEventListener('change', viewChanged);
  search.addEventListener('input', () => {
    window.clearTimeout(typing);
    typing = window.setTimeout(viewChanged, 150);
  });
  document.getElementById('previous').addEventListener('click', () => {
    offset = Math.max(0, offset - PAGE_ROWS);
    fetchWindow();
  });
  document.getElementById('next').addEventListener('click', () => {
    offset += PAGE_ROWS;
    fetchWindow();
  });
  const pushButton = document.getElementById('push');
  let sweeping = false;   // a sweep runs at the server
  let pushing = false;    // this page's own push is under way
  function drawPush() {
    const busy = sweeping || pushing;
    pushButton.disabled = busy;
    pushButton.setAttribute('aria-busy', String(busy));
    pushButton.textContent = busy ? 'Sweep running\u2026' : 'Push notification';
  }
  pushButton.addEventListener('click', async () => {
    pushing = true;
    drawPush();
    await post('/api/push');
    pushing = false;
    drawPush();
  });
  // Only the window's waiting rows run on, and a cell is written only when
  // its text changes.
  window.setInterval(() => timers.forEach(([cell, entry]) => {
    const text = waited(entry);
    if (cell.textContent !== text) cell.textContent = text;
  }), 1000);
  draw();
  listen();
})();
