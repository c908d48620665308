import { fireEvent, render, screen } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { BalancePanel, EffectsPanel } from './EffectPanels';
import { EFFECT_NAMES, EFFECTS, type EffectName } from './effects';
import { applyPreset, type EditSettings, initialSettings, PRESETS } from './settings';

function show(settings: EditSettings = initialSettings(10)) {
  const change = vi.fn();
  const choosePreset = vi.fn();
  render(
    <>
      <BalancePanel settings={settings} change={change} />
      <EffectsPanel settings={settings} change={change} choosePreset={choosePreset} />
    </>,
  );
  return { change, choosePreset, user: userEvent.setup() };
}

const panelOf = (name: EffectName) => screen.getByRole('region', { name: EFFECTS[name].panel === 'mix' ? 'Balance' : 'Make it hit' });
const controlOf = (name: EffectName) =>
  [...panelOf(name).querySelectorAll('input')].find((input) => input.getAttribute('aria-label') === EFFECTS[name].label) ?? null;

describe('effect panels', () => {
  it.each(EFFECT_NAMES.map((name) => [name]))('offer %s in its panel, showing the settings, and set it', async (name) => {
    const effect = EFFECTS[name];
    const settings = initialSettings(10);
    const { change, user } = show(settings);
    const input = controlOf(name);
    expect(input).not.toBeNull();
    if (effect.control === 'switch') {
      expect(input!.checked).toBe(settings[name]);
      await user.click(input!);
      expect(change.mock.calls).toEqual([[name, !settings[name]]]);
      return;
    }
    expect([input!.min, input!.max, input!.step]).toEqual([String(effect.min), String(effect.max), String(effect.step)]);
    expect(Number(input!.value)).toBe(settings[name]);
    fireEvent.input(input!, { target: { value: String(effect.max) } });
    fireEvent.dblClick(input!);
    expect(change.mock.calls).toEqual([
      [name, effect.max],
      [name, effect.default],
    ]);
  });

  it('light the chip of the preset the settings match and pass on a chosen one', async () => {
    const chosen = PRESETS[PRESETS.length - 1].name;
    const { choosePreset, user } = show(applyPreset(initialSettings(10), chosen));
    const chips = screen.getAllByRole('button', { pressed: true });
    expect(chips.map((chip) => chip.textContent)).toEqual([chosen]);
    await user.click(screen.getByRole('button', { name: PRESETS[0].name }));
    expect(choosePreset.mock.calls).toEqual([[PRESETS[0].name]]);
  });
});
