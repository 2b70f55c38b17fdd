import { BaseDomain, type Handler } from "../base";

export const InputEvents = {
  Change: 0,
  StateChange: 1,
  Mounted: 2,
  Blur: 4,
  Enter: 5,
} as const;

export type InputType = "string" | "password" | "number" | "file";
export type InputValue = string | number | FileList | null | undefined;

export type InputState<T> = {
  value: T;
  placeholder: string;
  disabled: boolean;
  loading: boolean;
  type: InputType;
};

type InputCoreEvents<T> = {
  [InputEvents.Change]: T;
  [InputEvents.StateChange]: InputState<T>;
  [InputEvents.Mounted]: void;
  [InputEvents.Blur]: T;
  [InputEvents.Enter]: T;
};

export type InputOptions<T> = {
  // Not inferred: `defaultValue: ""` makes a text field, not one whose only value is "".
  defaultValue: NoInfer<T>;
  placeholder?: string;
  type?: InputType;
  disabled?: boolean;
  onChange?: Handler<T>;
  onBlur?: Handler<T>;
  onEnter?: Handler<T>;
};

/** The state of one text field; enter and blur are reported once per new value. */
export class InputCore<T extends InputValue = string> extends BaseDomain<InputCoreEvents<T>> {
  unique_id = "InputCore";
  defaultValue: T;
  value: T;
  valueUsed: T;
  placeholder = "请输入";
  type: InputType = "string";
  disabled = false;
  loading = false;

  constructor(options: InputOptions<T>) {
    super();
    this.defaultValue = options.defaultValue;
    this.value = options.defaultValue;
    this.valueUsed = options.defaultValue;
    if (options.placeholder !== undefined) this.placeholder = options.placeholder;
    if (options.type) this.type = options.type;
    if (options.disabled !== undefined) this.disabled = options.disabled;
    if (options.onChange) this.onChange(options.onChange);
    if (options.onBlur) this.onBlur(options.onBlur);
    if (options.onEnter) this.onEnter(options.onEnter);
  }

  get state(): InputState<T> {
    return {
      value: this.value,
      placeholder: this.placeholder,
      disabled: this.disabled,
      loading: this.loading,
      type: this.type,
    };
  }

  setValue(value: T) {
    this.value = (this.type === "number" ? Number(value) : value) as T;
    this.emit(InputEvents.Change, value);
    this.emitState();
  }

  handleChange(event: Event) {
    const field = event.currentTarget ?? event.target;
    if (!(field instanceof HTMLInputElement)) return;
    this.setValue((this.type === "file" ? field.files : field.value) as T);
  }

  handleEnter() {
    if (this.takeNewValue()) this.emit(InputEvents.Enter, this.value);
  }

  handleBlur() {
    if (this.takeNewValue()) this.emit(InputEvents.Blur, this.value);
  }

  setLoading(loading: boolean) {
    this.loading = loading;
    this.emitState();
  }

  disable() {
    this.disabled = true;
    this.emitState();
  }

  enable() {
    this.disabled = false;
    this.emitState();
  }

  clear() {
    this.value = this.defaultValue;
    this.emitState();
  }

  reset() {
    this.clear();
  }

  setMounted() {
    this.emit(InputEvents.Mounted);
  }

  /** Replaced by the view once its field exists. */
  focus = () => {
    console.log("请在 connect 中实现该方法");
  };

  onChange(handler: Handler<T>) {
    return this.on(InputEvents.Change, handler);
  }
  onStateChange(handler: Handler<InputState<T>>) {
    return this.on(InputEvents.StateChange, handler);
  }
  onMounted(handler: Handler<void>) {
    return this.on(InputEvents.Mounted, handler);
  }
  onBlur(handler: Handler<T>) {
    return this.on(InputEvents.Blur, handler);
  }
  onEnter(handler: Handler<T>) {
    return this.on(InputEvents.Enter, handler);
  }

  private takeNewValue() {
    // Object.is so that a NaN from a number field counts as reported once.
    if (Object.is(this.value, this.valueUsed)) return false;
    this.valueUsed = this.value;
    return true;
  }

  private emitState() {
    this.emit(InputEvents.StateChange, this.state);
  }
}
