// The interface group: language (the dialog is rebuilt in the new one), theme, and the guide animation
// with its style ("off" remembers the style it leaves in `guideLast`).
import { state, saveConfig } from '../../core/state.js';
import { render } from '../../core/render.js';
import { setLanguage, setTheme } from '../../app/appearance.js';
import { ts } from '../i18n.settings.js';
import { section, row, seg, reopen } from './parts.js';

export const GUIDE_STYLES = Object.freeze(['branch', 'sketch', 'dot', 'card']);
const STYLE_KEYS = { branch: 'guideBranch', sketch: 'guideSketch', dot: 'guideDot', card: 'guideCard' };

export function buildInterfaceSection() {
  const sec = section(ts('settingsGroupUi'));
  const cfg = state.config;

  const language = seg([['zh', '中文'], ['en', 'English']], cfg.language === 'en' ? 'en' : 'zh', (l) => {
    setLanguage(l);
    reopen('ui');
  });
  sec.appendChild(row(ts('language'), [language], ts('langNote')));

  const theme = seg([['auto', ts('themeAuto')], ['light', ts('themeLight')], ['dark', ts('themeDark')]], cfg.theme == null ? 'auto' : cfg.theme, (v, box) => {
    setTheme(v);
    box.mark(v);
  });
  sec.appendChild(row(ts('theme'), [theme]));

  const off = () => state.config.guideStyle === 'off';
  const styleOf = () => (GUIDE_STYLES.includes(state.config.guideStyle) ? state.config.guideStyle : 'branch');
  const styles = seg(GUIDE_STYLES.map((s) => [s, ts(STYLE_KEYS[s])]), styleOf(), (v, box) => {
    state.config.guideStyle = v;
    state.config.guideLast = v;
    saveConfig();
    render();
    box.mark(v);
  });
  const styleRow = row(ts('guideStyle'), [styles]);
  const onOff = seg([['on', ts('guideOn')], ['off', ts('guideOff')]], off() ? 'off' : 'on', (v, box) => {
    const c = state.config;
    if (v === 'off') {
      if (c.guideStyle !== 'off') c.guideLast = c.guideStyle;
      c.guideStyle = 'off';
    } else if (off()) {
      c.guideStyle = c.guideLast && c.guideLast !== 'off' ? c.guideLast : 'branch';
    }
    saveConfig();
    render();
    box.mark(v);
    styles.mark(styleOf());
    styleRow.hidden = off();
  });
  sec.appendChild(row(ts('guide'), [onOff], ts('guideHint')));
  styleRow.hidden = off();
  sec.appendChild(styleRow);
  return sec;
}
