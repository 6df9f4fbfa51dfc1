// The kit's switch drawn for a check box of the page: the label the box is named by, the
// track and the knob.
export function KitSwitch({ id, label, checked, disabled }: { id: string; label: string; checked: boolean; disabled?: boolean }) {
  return (
    <label htmlFor={id} className={disabled ? "cds--toggle__label gcs-toggle__label gcs-toggle__label--disabled" : "cds--toggle__label gcs-toggle__label"}>
      <span className="cds--toggle__appearance">
        <span className={checked ? "cds--toggle__switch cds--toggle__switch--checked" : "cds--toggle__switch"} />
      </span>
      <span className="cds--toggle__label-text">{label}</span>
    </label>
  );
}
