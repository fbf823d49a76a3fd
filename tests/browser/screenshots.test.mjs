// Screenshots of the empty desktop page in chromium at the window's default and minimum sizes, light and
// dark (the system scheme, followed by the "auto" theme), written to build/.../screenshots/.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startSuite } from '../lib/page-suite.mjs';
import { saveScreenshot, imageSize, pixelAt } from '../lib/image.mjs';

const suite = await startSuite();

// Token colours the sheets must paint: page ground, raised surfaces (top bar, sidebar).
const COLOURS = { light: { bg: '#F1EFE9', elev: '#FAF9F5' }, dark: { bg: '#0E0D0B', elev: '#161512' } };

test('empty page at 1180x780 and 900x600, light and dark', async () => {
  for (const [width, height] of [[1180, 780], [900, 600]]) {
    for (const scheme of ['light', 'dark']) {
      const { context, page } = await suite.newPage({ viewport: { width, height }, colorScheme: scheme });
      try {
        // Past the first run, whose settings dialog would cover the page (it has screenshots of its own).
        await context.addInitScript(() => localStorage.setItem('glossary_ui_v1', JSON.stringify({ seenSetup: true })));
        await page.goto(suite.url('index.html'));
        await page.waitForFunction((s) => document.documentElement.dataset.theme === s, scheme);
        await page.evaluate(() => document.fonts.ready);
        // The entrance animations and transitions have ended (the endless ones aside).
        await page.evaluate(() => Promise.all(document.getAnimations()
          .filter((a) => a.effect && a.effect.getComputedTiming().endTime !== Infinity)
          .map((a) => a.finished.catch(() => null))));
        const file = saveScreenshot(`chromium-${width}x${height}-${scheme}.png`, await page.screenshot());
        const c = COLOURS[scheme];
        assert.deepEqual(imageSize(file), { width, height });
        assert.equal(pixelAt(file, width - 40, 3), c.elev, `${file}: top bar`);
        assert.equal(pixelAt(file, width - 40, height - 40), c.bg, `${file}: content pane`);
        // The sidebar is a column down to 901 px and a closed drawer at 900 px.
        // Sampled above the storage meter at the foot of the sidebar, left of the content column's text
        // (which the home panel fills once the sidebar is a drawer).
        assert.equal(pixelAt(file, 8, height - 120), width > 900 ? c.elev : c.bg, `${file}: sidebar`);
        assert.deepEqual(page.consoleLines.filter((l) => /pageerror|render error/.test(l)), []);
      } finally {
        await context.close();
      }
    }
  }
});
