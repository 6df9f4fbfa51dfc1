// Small controls shared by the dialog's sections: a switch row and a segmented choice.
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
    <div className="gcs-settings-toggle">
      <input id={id} type="checkbox" role="switch" checked={checked} disabled={disabled} aria-checked={checked} onChange={(event) => onChange(event.target.checked)} />
      <label htmlFor={id}>{label}</label>
      {hint && <small>{hint}</small>}
    </div>
  );
}

export interface ChoiceGroupProps {
  name: string;
  legend: string;
  value: string;
  options: { value: string; label: string }[];
  disabled?: boolean;
  onChange: (value: string) => void;
}

export function ChoiceGroup({ name, legend, value, options, disabled, onChange }: ChoiceGroupProps) {
  return (
    <fieldset className="gcs-settings-choice" disabled={disabled} data-choice={name}>
      <legend>{legend}</legend>
      {options.map((option) => (
        <label key={option.value}>
          <input type="radio" name={name} value={option.value} checked={value === option.value} onChange={() => onChange(option.value)} />
          {option.label}
        </label>
      ))}
    </fieldset>
  );
}
