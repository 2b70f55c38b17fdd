/**
 * Row sizes in arrival order (oldest first) with their running sums, in a Fenwick tree: adding
 * a row at the end, changing one size, a running sum and finding the row at an offset each cost
 * O(log n), so a list that grows by thousands of rows never walks all of them.
 */
export class RowOffsets {
  /** 1-based Fenwick tree: tree[i] sums sizes (i - lowbit(i), i]. */
  #tree: Float64Array;
  #sizes: Float64Array;
  #length = 0;
  #total = 0;

  constructor(capacity = 256) {
    this.#tree = new Float64Array(capacity + 1);
    this.#sizes = new Float64Array(capacity);
  }

  get length() {
    return this.#length;
  }

  /** The sum of every size. */
  get total() {
    return this.#total;
  }

  size(index: number): number {
    return this.#sizes[index];
  }

  /** Adds a row after the last one. */
  push(size: number) {
    if (this.#length === this.#sizes.length) this.#grow(this.#length * 2 + 1);
    const i = this.#length + 1;
    // tree[i] covers (i - lowbit(i), i]: this size plus the nodes that tile the rest of it.
    let sum = size;
    const low = i - (i & -i);
    for (let j = i - 1; j > low; j -= j & -j) sum += this.#tree[j];
    this.#tree[i] = sum;
    this.#sizes[i - 1] = size;
    this.#length = i;
    this.#total += size;
  }

  /** Changes the size of row `index`; answers the difference. */
  set(index: number, size: number): number {
    const delta = size - this.#sizes[index];
    if (delta === 0) return 0;
    this.#sizes[index] = size;
    for (let i = index + 1; i <= this.#length; i += i & -i) this.#tree[i] += delta;
    this.#total += delta;
    return delta;
  }

  /** The sum of the sizes of rows [0, index). */
  prefix(index: number): number {
    let sum = 0;
    for (let i = Math.min(index, this.#length); i > 0; i -= i & -i) sum += this.#tree[i];
    return sum;
  }

  /** How many rows, from the first, end before `offset`: the row at `offset` when below length. */
  find(offset: number): number {
    let pos = 0;
    let rest = offset;
    let step = 1;
    while (step * 2 <= this.#length) step *= 2;
    for (; step > 0; step >>= 1) {
      const next = pos + step;
      if (next <= this.#length && this.#tree[next] < rest) {
        pos = next;
        rest -= this.#tree[next];
      }
    }
    return pos;
  }

  /** Replaces every row, in O(n). */
  reset(count: number, sizeOf: (index: number) => number) {
    if (count > this.#sizes.length) {
      this.#tree = new Float64Array(count + 1);
      this.#sizes = new Float64Array(count);
    } else {
      this.#tree.fill(0, 0, count + 1);
    }
    const tree = this.#tree;
    let total = 0;
    for (let i = 1; i <= count; i += 1) {
      const size = sizeOf(i - 1);
      this.#sizes[i - 1] = size;
      total += size;
      tree[i] += size;
      const parent = i + (i & -i);
      if (parent <= count) tree[parent] += tree[i];
    }
    this.#length = count;
    this.#total = total;
  }

  #grow(capacity: number) {
    const tree = new Float64Array(capacity + 1);
    tree.set(this.#tree.subarray(0, this.#length + 1));
    const sizes = new Float64Array(capacity);
    sizes.set(this.#sizes.subarray(0, this.#length));
    this.#tree = tree;
    this.#sizes = sizes;
  }
}
