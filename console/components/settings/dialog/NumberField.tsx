// A number field of the settings dialog: a typed value is committed at once when it parses and
// lies in range; anything else shows the last committed value again on blur or Enter. The wheel
// never changes it, and focusing selects its text.
import { useEffect, useState, type KeyboardEvent } from "react";
import { numberFieldCommit, type NumberFieldSpec } from "./settingsDialogRules";

export interface NumberFieldProps {
  id: string;
  label: string;
  value: number;
  spec: NumberFieldSpec;
  step?: number;
  disabled?: boolean;
  hint?: string;
  onCommit: (value: number) => void;
}

export function NumberField({ id, label, value, spec, step = 1, disabled, hint, onCommit }: NumberFieldProps) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  const revert = () => setText(String(value));
  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && numberFieldCommit(text, spec) === null) revert();
  };
  return (
    <div className="gcs-settings-number">
      <label htmlFor={id}>{label}</label>
      <input className="cds--text-input cds--text-input--sm"
        id={id}
        type="text"
        inputMode={spec.integer ? "numeric" : "decimal"}
        data-step={step}
        value={text}
        disabled={disabled}
        onFocus={(event) => event.currentTarget.select()}
        onWheel={(event) => event.currentTarget.blur()}
        onChange={(event) => {
          setText(event.target.value);
          const next = numberFieldCommit(event.target.value, spec);
          if (next !== null && next !== value) onCommit(next);
        }}
        onBlur={() => {
          if (numberFieldCommit(text, spec) === null) revert();
        }}
        onKeyDown={onKey}
      />
      {hint && <small>{hint}</small>}
    </div>
  );
}
