'use strict';
// Renders CSL-JSON items with citeproc-js in every style and locale of a CSL folder, for the export tests.
//
//   node render.js ITEMS.json CSL_DIR OUT.json
//
// For each of the styles "apa" and "chicago-author-date" and each of the locales en-US and es-ES it writes
// one record: the style, the locale, the plain-text bibliography entry of each item by id, the plain-text
// citation of each item alone by id, and the errors the processor raised or reported (none when all went
// well). The exit status is 0 whenever the output could be written.
const fs = require('fs');
const path = require('path');
const CSL = require('citeproc');

const styles = ['apa', 'chicago-author-date'];
const locales = ['en-US', 'es-ES'];

function render(items, cslDir, style, locale) {
  const record = { style, locale, entries: {}, citations: {}, errors: [] };
  const byId = new Map(items.map((item) => [String(item.id), item]));
  const system = {
    retrieveLocale: (lang) => {
      const file = path.join(cslDir, `locales-${lang}.xml`);
      return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : false;
    },
    retrieveItem: (id) => byId.get(String(id)),
  };
  try {
    const styleText = fs.readFileSync(path.join(cslDir, `${style}.csl`), 'utf8');
    const engine = new CSL.Engine(system, styleText, locale, true);
    engine.setOutputFormat('text');
    engine.updateItems([...byId.keys()]);
    const [meta, entries] = engine.makeBibliography();
    meta.entry_ids.forEach((ids, i) => {
      record.entries[String(ids[0])] = entries[i].trim();
    });
    for (const error of meta.bibliography_errors || []) record.errors.push(JSON.stringify(error));
    for (const id of byId.keys()) record.citations[id] = engine.makeCitationCluster([{ id }]);
  } catch (error) {
    record.errors.push(String((error && error.stack) || error));
  }
  return record;
}

function main() {
  const [itemsPath, cslDir, outPath] = process.argv.slice(2);
  if (!itemsPath || !cslDir || !outPath) {
    process.stderr.write('usage: node render.js ITEMS.json CSL_DIR OUT.json\n');
    process.exit(2);
  }
  const items = JSON.parse(fs.readFileSync(itemsPath, 'utf8'));
  const records = [];
  for (const style of styles) {
    for (const locale of locales) records.push(render(items, cslDir, style, locale));
  }
  fs.writeFileSync(outPath, JSON.stringify(records, null, 2));
}

main();
