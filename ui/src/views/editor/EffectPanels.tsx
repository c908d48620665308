import { Sparkles } from 'lucide-preact';
import { Slider } from '../../shared/widgets/Slider';
import { Switch } from '../../shared/widgets/Switch';
import { type ControlGroup, EFFECTS, type EffectName, type EffectPanel, type EffectSettings, panelEffects } from './effects';
import { detectPreset, type EditSettings, PRESETS } from './settings';
import './EffectPanels.css';

interface ControlsProps {
  panel: EffectPanel;
  settings: EditSettings;
  change: (name: EffectName, value: number | boolean) => void;
}

const GROUP_CLASS: Record<ControlGroup, string> = {
  fades: 'fade-row',
  sliders: 'effect-sliders',
  switches: 'effect-switches',
};

function Control({ name, settings, change }: { name: EffectName; settings: EffectSettings; change: ControlsProps['change'] }) {
  const effect = EFFECTS[name];
  const value = settings[name];
  if (effect.control === 'slider') {
    return (
      <Slider
        label={effect.label}
        value={Number(value)}
        min={effect.min}
        max={effect.max}
        step={effect.step}
        format={effect.format}
        reset={effect.default}
        onChange={(next) => change(name, next)}
      />
    );
  }
  return <Switch label={effect.label} hint={effect.hint} checked={value === true} onChange={(next) => change(name, next)} />;
}

/** One control per effect of the panel, in table order; a run of one group shares a grid. */
function Controls({ panel, settings, change }: ControlsProps) {
  const runs: { group?: ControlGroup; names: EffectName[] }[] = [];
  for (const name of panelEffects(panel)) {
    const group = EFFECTS[name].group;
    const run = runs[runs.length - 1];
    if (run && group && run.group === group) run.names.push(name);
    else runs.push({ group, names: [name] });
  }
  return (
    <>
      {runs.map(({ group, names }) => {
        const controls = names.map((name) => <Control key={name} name={name} settings={settings} change={change} />);
        return group ? (
          <div key={names[0]} class={GROUP_CLASS[group]}>
            {controls}
          </div>
        ) : (
          controls
        );
      })}
    </>
  );
}

interface PanelProps {
  settings: EditSettings;
  change: ControlsProps['change'];
}

/** "Balance": the two tracks' gains, the volume, the fades and normalising. */
export function BalancePanel({ settings, change }: PanelProps) {
  return (
    <section class="panel editor-panel" aria-label="Balance">
      <p class="small-label">Mix</p>
      <h2 class="panel-heading">Balance</h2>
      <Controls panel="mix" settings={settings} change={change} />
    </section>
  );
}

/** "Make it hit": the preset chips, the chip of the matching preset lit, and the effects. */
export function EffectsPanel({ settings, change, choosePreset }: PanelProps & { choosePreset: (name: string) => void }) {
  const preset = detectPreset(settings);
  return (
    <section class="panel editor-panel" aria-label="Make it hit">
      <p class="small-label">Effects</p>
      <h2 class="panel-heading">
        Make it hit <Sparkles size={16} class="effects-sparkles" />
      </h2>
      <div class="chips preset-chips">
        {PRESETS.map((each) => (
          <button
            key={each.name}
            type="button"
            class={`chip${preset === each.name ? ' marked' : ''}`}
            aria-pressed={preset === each.name}
            onClick={() => choosePreset(each.name)}
          >
            {each.name}
          </button>
        ))}
      </div>
      <Controls panel="effects" settings={settings} change={change} />
    </section>
  );
}
