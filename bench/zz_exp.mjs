import { cpuSeconds, sleep, windowsTitled, x } from '../tests/e2e/harness.mjs';
import { startUi } from '../tests/e2e/ui_support.mjs';
const seconds = 8;
async function measure(pid) {
  const before = cpuSeconds(pid).total; const started = performance.now();
  await sleep(seconds * 1000);
  return (100 * (cpuSeconds(pid).total - before)) / ((performance.now() - started) / 1000);
}
const cleanups = [];
const ui = await startUi({ after: (step) => cleanups.push(step) });
try {
  const main = windowsTitled('QUOM by Tarnbridge')[0];
  x('xdotool', 'windowsize', main, '1240', '800');
  x('xdotool', 'windowactivate', '--sync', main);
  await ui.openTab('Live');
  const hide = (sel) => ui.execute(`document.querySelectorAll(${JSON.stringify(sel)}).forEach(e=>e.style.display='none')`);
  const steps = (process.env.ZZ_STEPS ?? 'all').split(',');
  const actions = {
    all: async () => {},
    frames: async () => { console.log('frames/s', await ui.execute(`const f=window.__quom_frames__; return new Promise(r=>{let n=0; const t=performance.now(); const tick=()=>{n++; if(performance.now()-t<2000) requestAnimationFrame(tick); else r(n/2);}; requestAnimationFrame(tick);})`)); },
    nolevels: () => ui.execute(`const f=window.__quom_emit; window.__quom_emit=(n,p)=>{ if(n!=='levels') f(n,p); };`),
    noclip: () => hide('.clip-button-wrap'),
    noscope: () => hide('.scope-panel'),
    nomast: () => hide('.mast'),
    nolanes: () => hide('.scope-lanes'),
    nometers: () => hide('.meters'),
    noaurora: () => hide('.mast-aurora'),
    noapp: () => hide('.app'),
    plainbg: () => ui.execute(`const s=document.createElement('style'); s.textContent='body{background:#0d100e!important}'; document.head.appendChild(s);`),
    noradius: () => ui.execute(`const s=document.createElement('style'); s.textContent='.scope-box{border-radius:0!important}'; document.head.appendChild(s);`),
    plainpanel: () => ui.execute(`const s=document.createElement('style'); s.textContent='.panel{background:none!important} .panel::after{display:none!important}'; document.head.appendChild(s);`),
    lanesnofill: () => ui.execute(`const ctx=document.querySelector('.scope-lanes canvas').getContext('2d'); ctx.fill=function(){}; ctx.drawImage=function(){};`),
    lanesnoclear: () => ui.execute(`const ctx=document.querySelector('.scope-lanes canvas').getContext('2d'); ctx.clearRect=function(){};`),
    lanessize: async () => console.log(await ui.execute(`const c=document.querySelector('.scope-lanes canvas'); return c.width+'x'+c.height+' dpr '+devicePixelRatio;`)),
    noviewanim: () => ui.execute(`const s=document.createElement('style'); s.textContent='.view > *{animation:none!important}'; document.head.appendChild(s);`),
    staticclip: () => ui.execute(`const s=document.createElement('style'); s.textContent='.clip-button,.clip-button::before,.clip-button::after{transform:none!important}'; document.head.appendChild(s);`),
    nolabels: () => hide('.scope-label'),
    nostill: () => hide('.scope-canvas:not(.scope-lanes)'),
  };
  for (const name of steps) {
    await actions[name]();
    await sleep(1500);
    console.log(`${name.padEnd(12)} ${(await measure(ui.appPid)).toFixed(1)} %`);
  }
} finally { for (const step of cleanups.reverse()) await step(); }
