// The script of pinpadfix-cli's report page (--report --html), embedded in the program and
// allowed to run by its hash alone. It draws the charts from the page's JSON data block,
// makes the tables sortable, and leaves on the <html> element what a test (or a curious
// technician) can read: data-csp-violations, every script, style or load the page's policy
// refused; data-page="pronta" once everything is drawn. Each canvas gets what its chart
// shows, as JSON: data-series (each series' sum) and data-bars (each label's sum); and
// data-pixels, how many of its pixels were painted.
(function () {
  'use strict';
  var root = document.documentElement;
  var violations = [];
  root.setAttribute('data-csp-violations', '');
  document.addEventListener('securitypolicyviolation', function (event) {
    violations.push(event.violatedDirective + ' ' + (event.blockedURI || 'inline'));
    root.setAttribute('data-csp-violations', violations.join('; '));
  });

  function paintedPixels(canvas) {
    var pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    var painted = 0;
    for (var i = 3; i < pixels.length; i += 4) {
      if (pixels[i] !== 0) painted++;
    }
    return painted;
  }

  function sum(values) {
    var total = 0;
    for (var i = 0; i < values.length; i++) total += values[i];
    return total;
  }

  // A label as an axis shows it: a long one (a machine's name, a motivo) cut with an ellipsis.
  function shortLabel(text) {
    text = String(text);
    return text.length > 32 ? text.slice(0, 31) + '\u2026' : text;
  }

  // One bar chart: stacked series, or one series; horizontal for long labels.
  function barChart(id, chart, horizontal) {
    var canvas = document.getElementById(id);
    var datasets = chart.series.map(function (series) {
      return { label: series.label, data: series.data, backgroundColor: series.color, maxBarThickness: 56 };
    });
    var stacked = datasets.length > 1;
    // The category axis' ticks: its labels, shortened.
    var label = function (value) { return shortLabel(this.getLabelForValue(value)); };
    new Chart(canvas, {
      type: 'bar',
      data: { labels: chart.labels, datasets: datasets },
      options: {
        animation: false,
        locale: 'pt-BR',
        responsive: true,
        maintainAspectRatio: false,
        indexAxis: horizontal ? 'y' : 'x',
        plugins: { legend: { display: stacked, position: 'bottom' } },
        scales: {
          x: { stacked: stacked, ticks: horizontal ? { precision: 0 } : { callback: label } },
          y: { stacked: stacked, ticks: horizontal ? { callback: label } : { precision: 0 } }
        }
      }
    });
    var bySeries = {};
    var byLabel = {};
    datasets.forEach(function (dataset) {
      bySeries[dataset.label] = sum(dataset.data);
      dataset.data.forEach(function (count, i) { byLabel[chart.labels[i]] = (byLabel[chart.labels[i]] || 0) + count; });
    });
    canvas.setAttribute('data-series', JSON.stringify(bySeries));
    canvas.setAttribute('data-bars', JSON.stringify(byLabel));
    canvas.setAttribute('data-pixels', String(paintedPixels(canvas)));
  }

  function cellValue(row, column) {
    var cell = row.cells[column];
    return cell ? cell.getAttribute('data-sort') || '' : '';
  }

  // A click on a column's title sorts the table's rows by it; a second click reverses.
  function sortable(table) {
    var headers = table.tHead ? table.tHead.rows[0].cells : [];
    Array.prototype.forEach.call(headers, function (header, column) {
      header.addEventListener('click', function () {
        var descending = header.getAttribute('aria-sort') === 'ascending';
        Array.prototype.forEach.call(headers, function (other) { other.removeAttribute('aria-sort'); });
        header.setAttribute('aria-sort', descending ? 'descending' : 'ascending');
        var body = table.tBodies[0];
        var rows = Array.prototype.slice.call(body.rows);
        rows.sort(function (a, b) {
          var x = cellValue(a, column);
          var y = cellValue(b, column);
          var nx = Number(x);
          var ny = Number(y);
          var order = x !== '' && y !== '' && !isNaN(nx) && !isNaN(ny) ? nx - ny : x.localeCompare(y, 'pt-BR');
          return descending ? -order : order;
        });
        rows.forEach(function (row) { body.appendChild(row); });
      });
    });
  }

  document.addEventListener('DOMContentLoaded', function () {
    var data = JSON.parse(document.getElementById('dados-relatorio').textContent);
    barChart('grafico-dias', data.days, false);
    barChart('grafico-motivos', data.reasons, true);
    barChart('grafico-maquinas', data.machines, true);
    barChart('grafico-versoes', data.versions, false);
    Array.prototype.forEach.call(document.querySelectorAll('table.ordenavel'), sortable);
    root.setAttribute('data-page', 'pronta');
  });
})();
