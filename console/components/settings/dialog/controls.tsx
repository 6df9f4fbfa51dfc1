// Small controls shared by the dialog's sections: a switch row and a segmented choice, both
// drawn by the kit (its switch and its radio buttons). The switch keeps a real check box under
// the kit's drawing, so that forms, labels and keyboard work as on any check box.
import { RadioButton } from "@carbon/react";
import { KitSwitch } from "../../layout/KitSwitch";

export { KitSwitch };
export interface ToggleProps {
  id: string;
  label: string;
  hint?: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (on: boolean) => void;
}

export function Toggle({ id, label, hint, checked, disabled, onChange }: ToggleProps) {
  return (
    <div className="gcs-settings-toggle cds--toggle">
      <input id={id} className="gcs-toggle__input" type="checkbox" role="switch" checked={checked} disabled={disabled} aria-checked={checked} onChange={(event) => onChange(event.target.checked)} />
      <KitSwitch id={id} label={label} checked={checked} disabled={disabled} />
      {hint && <small>{hint}</small>}
    </div>
  );
}

export interface ChoiceGroupProps {
  name: string;
  legend: string;
  // The group is named by a heading already shown above it: the legend stays for screen readers.
  legendHidden?: boolean;
  value: string;
  options: { value: string; label: string }[];
  disabled?: boolean;
  onChange: (value: string) => void;
}

export function ChoiceGroup({ name, legend, legendHidden, value, options, disabled, onChange }: ChoiceGroupProps) {
  return (
    <fieldset className="gcs-settings-choice" disabled={disabled} data-choice={name}>
      <legend className={legendHidden ? "cds--visually-hidden" : undefined}>{legend}</legend>
      {options.map((option) => (
        <RadioButton
          key={option.value}
          id={`${name}-${option.value}`}
          name={name}
          value={option.value}
          labelText={option.label}
          checked={value === option.value}
          onChange={() => onChange(option.value)}
        />
      ))}
    </fieldset>
  );
}

