// The kit's slider, used for every slider of the console: its label above the track, the two
// ends with their unit, and either the kit's own number field beside it (where the number is
// what the operator reads) or no field (where the page shows the value in its own words).
import { Slider } from "@carbon/react";

export interface KitSliderProps {
  id: string;
  label: string;
  min: number;
  max: number;
  step: number;
  value: number;
  onChange: (value: number) => void;
  unit?: string;
  // The words for a value, where the number alone says nothing (a step of a scale).
  format?: (value: number) => string;
  hideLabel?: boolean;
  withField?: boolean;
  disabled?: boolean;
  className?: string;
}

export function KitSlider({ id, label, min, max, step, value, onChange, unit = "", format, hideLabel, withField = true, disabled, className }: KitSliderProps) {
  return (
    <Slider
      id={id}
      className={className ? `gcs-slider ${className}` : "gcs-slider"}
      labelText={label}
      hideLabel={hideLabel}
      min={min}
      max={max}
      step={step}
      value={value}
      disabled={disabled}
      hideTextInput={!withField}
      formatLabel={(v: number) => (format ? format(v) : `${v}${unit}`)}
      onChange={({ value: next }: { value: number }) => {
        if (Number.isFinite(next) && next !== value) onChange(next);
      }}
    />
  );
}
